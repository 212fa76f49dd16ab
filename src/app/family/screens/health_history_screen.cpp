/*
 * Builds two pages and a dialog from JSON documents of the API: the person's family health
 * history, the form for a sharing rule, and the histories that relatives share. The history screen
 * loads four documents into m_data, and refreshContent() empties the list and builds it again from
 * them. Buttons that change something run an API call through m_state and then load again, so the
 * page shows what the API returns and not a local edit. The health_history functions turn JSON
 * objects into lines of text and hold no state. The shared page follows the same path from load()
 * to refreshContent(), but gives no way to change what it shows.
 */
#include "family/screens/health_history_screen.h"

#include "core/json_read.h"
#include "family/connections.h"
#include "family/on_device_health.h"
#include "family/screens/family_views.h"
#include "family/screens/memory_screens.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/device/clipboard.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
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
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace platform::ui;
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

namespace {

// The banner's text on both screens when the API sends no disclaimer of its own.
const QString kDefaultDisclaimer = QStringLiteral("Not a diagnosis. Discuss family health history with a clinician.");
// These are the values sent in include_categories, in the order of the chips. The form swaps the
// underscore for a space when it labels a chip, so "mental_health" reads "mental health" but is
// sent unchanged.
const QStringList kCategories{"cardiac", "cancer", "diabetes", "neurological", "respiratory", "mental_health"};

QString quoted(const QString &text) { return QStringLiteral("\u201c") + text + QStringLiteral("\u201d"); }

// A source's quote between the quotation marks, "(coded on device)" when it is null.
QString sourceLine(const QJsonObject &observation) {
    // A missing source becomes an empty object, and a missing quote an undefined value, so both
    // end in the placeholder just as a null quote does.
    const QJsonValue quote = observation.value(QStringLiteral("source")).toObject().value(QStringLiteral("quote"));
    return quoted(quote.isString() ? quote.toString() : QStringLiteral("(coded on device)"));
}

// An observation: a card whose header (title, subtitle, a chevron) opens and closes the
// passage and the two review buttons under it; collapsed at first.
class ObservationCard : public Card {
public:
    // The card reads what it needs here and does not keep the observation. A press hands review
    // the status alone; the caller has to add the observation's id. The card does not change
    // itself after a press, so a new status shows when the list is built again.
    ObservationCard(const QJsonObject &observation, std::function<void(QString)> review, QWidget *parent)
        : Card(CardKind::Outlined, parent) {
        setObjectName(QStringLiteral("observationCard"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_header = new ListTile(QStringLiteral("health_and_safety"), health_history::observationTitle(observation),
                                health_history::observationSubtitle(observation), this);
        m_header->setChevron(true);
        m_header->setObjectName(QStringLiteral("observationHeader"));
        column->addWidget(m_header);
        m_details = new QWidget(this);
        auto *details = new QVBoxLayout(m_details);
        details->setContentsMargins(Spacing::page, 0, Spacing::page, Spacing::item);
        const QJsonObject source = observation.value(QStringLiteral("source")).toObject();
        // Without a quoted passage the details hold just the two buttons, so an observation that
        // has no text can still be reviewed.
        if (source.value(QStringLiteral("quote")).isString())
            details->addWidget(new PassageTile(QJsonObject{{"text", source.value(QStringLiteral("quote"))},
                                                           {"recording", source.value(QStringLiteral("recording"))}},
                                               std::nullopt, 1.0, m_details));
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        // The first string is the label and the second the status passed to review. With the
        // stretch before them, the buttons sit at the trailing edge in this order.
        for (const auto &[label, status] : {std::pair{"Not right", "rejected"}, std::pair{"Correct", "confirmed"}}) {
            auto *button = makeButton(QString::fromLatin1(label), ButtonKind::Text, {}, m_details);
            const QString value = QString::fromLatin1(status);
            QObject::connect(button, &QPushButton::clicked, m_details, [review, value] { review(value); });
            buttons->addWidget(button);
        }
        details->addLayout(buttons);
        column->addWidget(m_details);
        m_details->hide();
        // isVisible() is also false when a parent is hidden. A person can press the header only
        // while the card is on screen, so here it tells the state of the details themselves.
        QObject::connect(m_header, &ListTile::clicked, this,
                         [this] { m_details->setVisible(!m_details->isVisible()); });
    }

private:
    ListTile *m_header;
    QWidget *m_details;
};

// The screen's list: a column with the page's margins, filled in place on each load.
QWidget *pageList(const QString &name, QVBoxLayout **column) {
    // Made without a parent, since the caller passes it straight to scrollingColumn(). The layout
    // goes back through the out parameter, and refreshContent() later finds this widget again as
    // the layout's parentWidget().
    auto *list = new QWidget;
    list->setObjectName(name);
    *column = new QVBoxLayout(list);
    (*column)->setContentsMargins(pageMargins());
    (*column)->setSpacing(Spacing::item);
    return list;
}

} // namespace

// ---------------------------------------------------------------------------

namespace health_history {

// A relation that is not in the table comes back unchanged, so "aunt" is shown as "aunt" and its
// group still has a heading.
QString relationLabel(const QString &relation) {
    static const QHash<QString, QString> labels{
        {"self", "You"},
        {"mother", "Mother"},
        {"father", "Father"},
        {"grandmother", "Grandmother"},
        {"grandfather", "Grandfather"},
        {"maternal_relatives", "Mother's side"},
        {"paternal_relatives", "Father's side"},
        {"maternal_grandmother", "Mother's mother"},
        {"maternal_grandfather", "Mother's father"},
        {"paternal_grandmother", "Father's mother"},
        {"paternal_grandfather", "Father's father"},
    };
    return labels.value(relation, relation);
}

// Adds each part only when it is there. A negated concept "asthma" with age_at_onset 52 and
// onset_years [1998, 2001] becomes "Not: asthma · at 52", then kSep and "1998–2001".
QString observationTitle(const QJsonObject &o) {
    QString title = isTrue(o, QStringLiteral("negated")) ? QStringLiteral("Not: ") : QString();
    title += textOf(o, QStringLiteral("concept"));
    const QJsonValue age = o.value(QStringLiteral("age_at_onset"));
    // A missing key gives an undefined value and a JSON null gives a null one, so both need a
    // test. The test is for presence and not for size: an age of 0 is still shown.
    if (!age.isUndefined() && !age.isNull()) title += QStringLiteral(" \u00b7 at ") + asSent(age);
    const QJsonArray years = o.value(QStringLiteral("onset_years")).toArray();
    // The range uses the two ends of the list and does not sort, so it relies on the years
    // arriving in order. [1998] and [1998, 1998] both show a single year, because the dash is
    // added only when the ends differ.
    if (!years.isEmpty()) {
        const QString first = asSent(years.first());
        const QString last = asSent(years.last());
        title += kSep + first;
        if (last != first) title += QStringLiteral("\u2013") + last;
    }
    return title;
}

QString observationSubtitle(const QJsonObject &o) {
    // The request to check stands in front of pending observations; with another status the line
    // starts at the percentage.
    QString line = textOf(o, QStringLiteral("status")) == QLatin1String("pending")
                       ? QStringLiteral("Please check") + kSep
                       : QString();
    // Confidence is a fraction, rounded to the nearest whole percent: 0.856 becomes 85.6 and then
    // "86% sure". A value that is missing or not a number reads as 0.
    const double confidence = o.value(QStringLiteral("confidence")).toDouble();
    line += QString::number(std::lround(confidence * 100)) + QStringLiteral("% sure");
    if (const std::optional<QString> lay = optionalTextOf(o, QStringLiteral("lay_term")))
        line += QStringLiteral(" \u00b7 you said ") + quoted(*lay);
    return line;
}

// Joins the recipients and then says when they receive the history. Two recipients named Ana and
// Ben with the trigger "recipient_age" and the age 40 give "Ana, Ben", kSep and "at 40".
QString policySubtitle(const QJsonObject &policy) {
    QStringList names;
    for (const QJsonObject &r : objectsOf(policy.value(QStringLiteral("recipients")))) {
        const QString name = textOf(r, QStringLiteral("name"));
        // A recipient without a name is listed by email, so the entry does not turn into a gap
        // between commas.
        names << (name.isEmpty() ? textOf(r, QStringLiteral("email")) : name);
    }
    // "on_release" has no test of its own below: it is what remains after the other two triggers.
    // A new trigger therefore needs its own branch, or it would be described as a release.
    const QString trigger = textOf(policy, QStringLiteral("trigger"));
    QString when;
    if (trigger == QLatin1String("recipient_age"))
        when = QStringLiteral("at ") + asSent(policy.value(QStringLiteral("recipient_age")));
    else if (trigger == QLatin1String("now")) when = QStringLiteral("now");
    else when = QStringLiteral("after my bequora is released");
    return names.join(QStringLiteral(", ")) + kSep + when;
}

QString conflictTitle(const QJsonObject &conflict) {
    // The first observation's concept names the whole conflict. With an empty list that part stays
    // blank and the title starts at the dash. An underscore in the kind is shown as a space, so
    // "age_mismatch" reads "age mismatch".
    const QList<QJsonObject> observations = objectsOf(conflict.value(QStringLiteral("observations")));
    const QString name = observations.isEmpty() ? QString() : textOf(observations.first(), QStringLiteral("concept"));
    return name + QStringLiteral(" \u2014 ") + textOf(conflict, QStringLiteral("kind")).replace('_', ' ');
}

QString exportText(const JsonBody &document) { return QString::fromUtf8(document.toIndentedJson(2)); }

} // namespace health_history

using namespace health_history;

// ---------------------------------------------------------------------------
// HealthPolicyForm

HealthPolicyForm::HealthPolicyForm(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("healthPolicyForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::group);

    m_name = new TextField(QStringLiteral("Name"), {}, this);
    m_name->setText(QStringLiteral("My heart history for my children"));
    column->addWidget(m_name);

    m_recipients = new TextField(QStringLiteral("Recipients' emails"), {}, this);
    m_recipients->setInputKind(TextField::InputKind::Email);
    column->addWidget(m_recipients);
    m_note = plainLabel(QStringLiteral("Comma-separated"), this);
    m_note->setObjectName(QStringLiteral("recipientsNote"));
    setTextTone(m_note, TextTone::Secondary);
    setTextStyle(m_note, TextStyle::BodySmall);
    column->addWidget(m_note);
    // The note's visibility depends on the connections, which can change while the form is open.
    // The callback must not run before the constructor ends, because refresh() uses m_trigger and
    // m_age, which are made further down.
    platform::ProviderScope::root().listen(connectionsProvider, this, [this] { refresh(); });

    m_trigger = new QComboBox(this);
    m_trigger->setObjectName(QStringLiteral("trigger"));
    m_trigger->setAccessibleName(QStringLiteral("When"));
    // The label is for the person and the item's data is the value that refresh() and body() read.
    // The first item added becomes the current one, so a new form starts with "recipient_age" and
    // shows the age field.
    for (const auto &[label, value] :
         {std::pair{"When they reach an age", "recipient_age"}, std::pair{"After my bequora is released", "on_release"},
          std::pair{"Now", "now"}})
        m_trigger->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
    // Connected after the items are in: the first item added to an empty combo box changes the
    // current index, and that signal would reach refresh() before m_age exists.
    connect(m_trigger, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    column->addWidget(m_trigger);

    m_age = new TextField(QStringLiteral("Age"), {}, this);
    m_age->setInputKind(TextField::InputKind::Number);
    m_age->setText(QStringLiteral("40"));
    column->addWidget(m_age);

    auto *chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("categoryChips"));
    auto *wrap = new WrapLayout(chips);
    // Has to be filled before the loop, because each chip takes its first checked state from this
    // list.
    m_categories = {QStringLiteral("cardiac")};
    for (const QString &category : kCategories) {
        auto *chip = makeButton(QString(category).replace('_', ' '), ButtonKind::Outlined, {}, chips);
        chip->setObjectName(QStringLiteral("categoryChip"));
        chip->setProperty("category", category);
        chip->setCheckable(true);
        chip->setChecked(m_categories.contains(category));
        // Connected after setChecked(), so setting the first state does not run this handler. The
        // list keeps the order of the presses and not that of the chips, and the contains() test
        // keeps a category from entering twice, as with "cardiac", which is there from the start.
        connect(chip, &QPushButton::toggled, this, [this, category](bool on) {
            if (on && !m_categories.contains(category)) m_categories.append(category);
            if (!on) m_categories.removeAll(category);
            refresh();
        });
        wrap->addWidget(chip);
        m_chips.append(chip);
    }
    column->addWidget(chips);

    // Both boxes start checked, so a form left as it is gives the narrower rule: heritable
    // conditions only, with substance use excluded.
    m_heritable = new QCheckBox(QStringLiteral("Only heritable conditions"), this);
    m_heritable->setChecked(true);
    column->addWidget(m_heritable);
    m_substance = new QCheckBox(QStringLiteral("Never include drinking or smoking"), this);
    m_substance->setChecked(true);
    column->addWidget(m_substance);

    m_problem = plainLabel({}, this);
    m_problem->setObjectName(QStringLiteral("policyProblem"));
    setTextTone(m_problem, TextTone::Error);
    m_problem->hide();
    column->addWidget(m_problem);
    // Has to come last, as it needs the finished fields and chips. It sets the first visibility of
    // the note and the age field and puts the tick on the preselected chip.
    refresh();
}

HealthPolicyForm::~HealthPolicyForm() = default;

// Looks a chip up by its raw category and not by its label: "mental_health" finds one, "mental
// health" gives nullptr.
QPushButton *HealthPolicyForm::categoryChip(const QString &category) const {
    for (QPushButton *chip : m_chips)
        if (chip->property("category").toString() == category) return chip;
    return nullptr;
}

// Sets the note, the age field and the ticks from the current state instead of toggling them, so
// extra calls do no harm. The problem line is left alone here; body() shows and hides it.
void HealthPolicyForm::refresh() {
    m_note->setVisible(!readClient(connectionsProvider)->state().isEmpty());
    m_age->setVisible(m_trigger->currentData().toString() == QLatin1String("recipient_age"));
    for (QPushButton *chip : m_chips) chip->setIcon(chip->isChecked() ? icon(QStringLiteral("check")) : QIcon());
}

// Reads the form into a request, or gives nullopt when there is nothing that may be sent. The
// caller must test the result before it sends.
std::optional<JsonBody> HealthPolicyForm::body() {
    JsonBodyList recipients;
    for (const QString &piece : m_recipients->text().split(QLatin1Char(','))) {
        const QString address = piece.trimmed();
        // Two commas in a row, or one at the end, leave an empty piece. It has no "@" and is
        // dropped here, so it does not become a recipient.
        if (address.contains(QLatin1Char('@'))) recipients.append(JsonBody{{"email", address}});
    }
    if (recipients.isEmpty()) return std::nullopt;
    const QString trigger = m_trigger->currentData().toString();
    JsonBody body{{"name", m_name->text().trimmed()}, {"recipients", recipients}, {"trigger", trigger}};
    if (trigger == QLatin1String("recipient_age")) {
        // A whole number from 0 to 120, or the rule is not made: an age read wrongly
        // would share the history at an age the person never chose.
        bool whole = false;
        // toInt() reports failure through the flag for an empty text, "4.5" or "forty". "-1" does
        // parse, which is why the range is tested as well; 0 and 120 both pass.
        const int age = m_age->text().trimmed().toInt(&whole);
        if (!whole || age < 0 || age > 120) {
            m_problem->setText(QStringLiteral("Enter the age as a whole number from 0 to 120."));
            m_problem->show();
            return std::nullopt;
        }
        // The key is added for this trigger alone. With the others the age field is hidden and its
        // text is not read, so an unusable age left in it does not block the rule.
        body.insert("recipient_age", age);
    }
    // Reached once the checks have passed, so a message from an earlier attempt does not stay
    // beside a corrected age.
    m_problem->hide();
    // With no chip selected a default JsonBodyValue is sent instead of an empty list, and the key
    // itself is still there. The same holds for the excluded categories below.
    body.insert("include_categories",
                m_categories.isEmpty() ? JsonBodyValue() : JsonBodyValue(JsonBodyList::fromStringList(m_categories)));
    // "substance_use" is not among kCategories, so no chip can include it; this box is the one
    // place where the form names it.
    body.insert("exclude_categories",
                m_substance->isChecked() ? JsonBodyValue(JsonBodyList{"substance_use"}) : JsonBodyValue());
    body.insert("heritable_only", m_heritable->isChecked());
    return body;
}

// Shows the form in a dialog and finishes when the dialog closes. Nothing is sent on Cancel. On
// Save, send receives a complete body, and its bool goes back to sendFromDialog().
QCoro::Task<void> askHealthPolicy(QWidget *context, std::function<QCoro::Task<bool>(JsonBody)> send) {
    auto *dialog = new AlertDialog(QStringLiteral("Health sharing rule"));
    dialog->setObjectName(QStringLiteral("healthPolicyDialog"));
    auto *form = new HealthPolicyForm;
    dialog->setContent(scrollingColumn(form));
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog); });
    // The click handler needs the button it belongs to, but addButton() returns that button only
    // after the handler was made. The handler therefore holds a shared slot that is filled by the
    // assignment. The QPointer in it turns null if the button is destroyed.
    auto save = std::make_shared<QPointer<QPushButton>>();
    *save = dialog->addButton(QStringLiteral("Save"), ButtonKind::Filled, [dialog, form, send, save] {
        std::optional<JsonBody> body = form->body();
        if (!body) return; // the form says what is missing; the dialog stays
        // The body is copied into the callable, because the local one is gone when the handler
        // returns while the request may still be running.
        sendFromDialog(dialog, *save, [send, body = *body] { return send(body); });
    });
    // The result has no use here: by now the Save handler has done its sending, or the person has
    // left the form.
    const QVariant closed = co_await showDialog(context, dialog);
    Q_UNUSED(closed);
}

// ---------------------------------------------------------------------------
// HealthHistoryScreen

HealthHistoryScreen::HealthHistoryScreen(QWidget *parent)
    : LoadingPage(QStringLiteral("Family health history"), parent) {
    appBar()->addIconAction(QStringLiteral("inbox"), QStringLiteral("Shared with me"), [this] { openShared(); });
    appBar()->addIconAction(QStringLiteral("share"), QStringLiteral("Export (FHIR)"), [this] { exportFhir(); });
    // pageList() sets m_column, so this has to come before the first load: refreshContent() fills
    // that layout.
    setContent(scrollingColumn(pageList(QStringLiteral("healthHistory"), &m_column)), [this] { return load(); });
    // A QCoro task starts when it is called, so the load runs although nobody awaits it here.
    load();
}

HealthHistoryScreen::~HealthHistoryScreen() = default;

// The answers are gathered in a local Loaded, and m_data is replaced in one step at the end. If
// the third request fails, the first two answers are dropped with it, and the page does not mix
// old and new data.
QCoro::Task<bool> HealthHistoryScreen::load() {
    return m_state.load(
        trackCApiProvider,
        [](TrackCApi &api) -> QCoro::Task<Loaded> {
            // One after the other; the first failure ends the load.
            Loaded loaded;
            loaded.settings = co_await api.memorySettings();
            loaded.observations = co_await api.healthObservations();
            loaded.conflicts = co_await api.healthConflicts();
            loaded.policies = co_await api.healthPolicies();
            co_return loaded;
        },
        [this](Loaded loaded) { m_data = std::move(loaded); });
}

QCoro::Task<bool> HealthHistoryScreen::extract() {
    // A run is already under way: a second one would read and upload the same stories again.
    if (m_extracting) return ScreenState::skipped();
    // Set before setState(), so that a rebuild of the list finds the flag and shows the button
    // disabled with its "Reading" label.
    m_extracting = true;
    m_state.setState();
    // Read once before the run starts, so the whole run keeps to one way of working even if the
    // settings are loaded again meanwhile.
    const bool onDevice = isTrue(m_data.settings, QStringLiteral("health_device_only"));
    return m_state.run(
        trackCApiProvider,
        [onDevice](TrackCApi &api) -> QCoro::Task<void> {
            // Without the device-only setting a single call leaves the extraction to the API. With
            // it, the stories are fetched and coded here, and the upload carries the coded
            // observations from all of them in one list.
            if (!onDevice) {
                co_await api.extractHealth();
                co_return;
            }
            const JsonList stories = co_await api.myStories();
            QList<JsonBody> coded;
            for (const QJsonObject &story : stories) {
                const QString id = textOf(story, QStringLiteral("id"));
                for (const CodedObservation &o :
                     health_coder::extractCoded(id, textOf(story, QStringLiteral("body_text"))))
                    coded.append(o.toJson());
            }
            co_await api.uploadCodedHealth(std::move(coded)); // also when nothing was found
        },
        [this] { return load(); },
        [this] {
            // Ends what the start of extract() set up. While the flag is true, further calls are
            // skipped and the button stays disabled.
            m_extracting = false;
            m_state.setState();
        });
}

// Loads again instead of changing m_data. An observation that comes back as "rejected" is then
// left out by addObservations(), and one that is no longer "pending" loses its "Please check".
QCoro::Task<bool> HealthHistoryScreen::review(QString observationId, QString status) {
    return m_state.run(
        trackCApiProvider,
        [observationId, status](TrackCApi &api) { return api.reviewObservation(observationId, status); },
        [this](const JsonMap &) { return load(); });
}

// The card goes away through the reload: addConflicts() leaves out a conflict whose status is no
// longer "open".
QCoro::Task<bool> HealthHistoryScreen::resolve(QString conflictId) {
    return m_state.run(
        trackCApiProvider, [conflictId](TrackCApi &api) { return api.resolveConflict(conflictId); },
        [this](const JsonMap &) { return load(); });
}

QCoro::Task<bool> HealthHistoryScreen::deletePolicy(QString policyId) {
    // A failure shows: a rule that still stands keeps sharing.
    return m_state.run(
        trackCApiProvider, [policyId](TrackCApi &api) { return api.deleteHealthPolicy(policyId); },
        [this](const QJsonValue &) { return load(); });
}

QCoro::Task<void> HealthHistoryScreen::addPolicy() {
    // The dialog stays, with its choices, until the rule was saved.
    return askHealthPolicy(this, [self = QPointer<HealthHistoryScreen>(this)](JsonBody body) {
        // The dialog holds this callback and could call it after the screen is gone. The QPointer
        // is null then, and m_state must not be touched.
        if (!self) return ScreenState::skipped();
        return self->m_state.run(
            trackCApiProvider, [body](TrackCApi &api) { return api.createHealthPolicy(body); },
            [self](const JsonMap &) { return self->load(); });
    });
}

// Copies the document once it has arrived and then tells the person so. No load() follows, since
// an export changes nothing that the page shows.
QCoro::Task<bool> HealthHistoryScreen::exportFhir() {
    return m_state.run(
        trackCApiProvider, [](TrackCApi &api) { return api.fhirExport(); },
        [this](const JsonBody &document) {
            platform::device::Clipboard::instance()->setText(exportText(document));
            showBequoraInfo(this, QStringLiteral("FHIR FamilyMemberHistory bundle copied \u2014 paste it into your "
                                                 "clinician's portal or an email."));
        });
}

QCoro::Task<void> HealthHistoryScreen::openSettings() {
    // The settings page can change the consent and the device-only choice, and both decide what
    // addFindAction() builds, so the data is loaded again on the way back.
    return m_state.after(push(this, new MemorySettingsScreen), [this](const QVariant &) {
        load(); // not awaited
    });
}

QCoro::Task<void> HealthHistoryScreen::openShared() {
    // Nothing to do on return: this page takes no data from the shared histories.
    return m_state.after(push(this, new SharedWithMeScreen), [](const QVariant &) {});
}

void HealthHistoryScreen::refreshContent() {
    clearLayout(m_column);
    // The old button belonged to the list just cleared. addFindAction() makes a new one only with
    // consent, so without this line the pointer could be left pointing at a removed widget.
    m_find = nullptr;
    QWidget *list = m_column->parentWidget();
    const std::optional<QString> disclaimer = optionalTextOf(m_data.observations, QStringLiteral("disclaimer"));
    m_column->addWidget(new NotDiagnosticBanner(disclaimer.value_or(kDefaultDisclaimer), list));
    addFindAction(list);
    addConflicts(list);
    addObservations(list);
    m_column->addSpacing(Spacing::item);
    m_column->addWidget(makeDivider(list));
    m_column->addWidget(sectionHeading(QStringLiteral("Who receives this, and when"), {.above = Spacing::item}, list));
    addPolicies(list);
    // Takes up the spare height, so a short list stays at the top of the page.
    m_column->addStretch(1);
}

// Adds one of two things: with consent the button that starts extract(), without it a row that
// leads to the settings. m_find stays null in the second case.
void HealthHistoryScreen::addFindAction(QWidget *list) {
    if (isTrue(m_data.settings, QStringLiteral("health_extraction_consent"))) {
        // The running state is tested first, so its label wins over the device-only one while
        // stories are being read.
        const QString label = m_extracting ? QStringLiteral("Reading your stories\u2026")
                              : isTrue(m_data.settings, QStringLiteral("health_device_only"))
                                  ? QStringLiteral("Find health mentions (on this device)")
                                  : QStringLiteral("Find health mentions in my stories");
        m_find = makeButton(label, ButtonKind::Tonal, QStringLiteral("search"), list);
        m_find->setObjectName(QStringLiteral("findHealthMentions"));
        m_find->setEnabled(!m_extracting);
        connect(m_find, &QPushButton::clicked, this, [this] { extract(); });
        m_column->addWidget(m_find, 0, Qt::AlignLeft);
        return;
    }
    auto *row = new QWidget(list);
    row->setObjectName(QStringLiteral("healthConsentRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Spacing::group);
    line->addWidget(new IconLabel(QStringLiteral("lock"), 24, {}, row));
    line->addWidget(plainLabel(QStringLiteral("Turn on health history in Memory settings"), row), 1);
    auto *open = makeButton(QStringLiteral("Open"), ButtonKind::Text, {}, row);
    connect(open, &QPushButton::clicked, this, [this] { openSettings(); });
    line->addWidget(open);
    m_column->addWidget(row);
}

void HealthHistoryScreen::addConflicts(QWidget *list) {
    // Filtered before anything is added, so the heading does not stand over an empty section when
    // there is no open conflict.
    QList<QJsonObject> open;
    for (const QJsonObject &c : objectsOf(m_data.conflicts.value(QStringLiteral("conflicts"))))
        if (textOf(c, QStringLiteral("status")) == QLatin1String("open")) open << c;
    if (open.isEmpty()) return;
    m_column->addWidget(sectionHeading(QStringLiteral("Stories that disagree"), {.above = Spacing::item}, list));
    const ColorScheme &colors = Theme::current();
    for (const QJsonObject &conflict : open) {
        auto *card = new Card(CardKind::Filled, list);
        card->setObjectName(QStringLiteral("conflictCard"));
        // The selector names the card, so the colour and the missing border do not spread to the
        // widgets inside it. HexArgb writes the colour with its alpha as "#AARRGGBB", a form that
        // Qt style sheets read.
        card->setStyleSheet(QStringLiteral("QFrame#conflictCard { background: %1; border: none; }")
                                .arg(colors.errorContainer.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(Spacing::page, Spacing::group, Spacing::item, Spacing::group);
        QStringList quotes;
        // One line for each observation, so the passages that disagree stand under one another
        // below the title.
        for (const QJsonObject &o : objectsOf(conflict.value(QStringLiteral("observations")))) quotes << sourceLine(o);
        row->addLayout(titleAndSubtitle(conflictTitle(conflict), quotes.join(QLatin1Char('\n')), card), 1);
        auto *reviewed = makeButton(QStringLiteral("Reviewed"), ButtonKind::Text, {}, card);
        const QString id = textOf(conflict, QStringLiteral("id"));
        connect(reviewed, &QPushButton::clicked, this, [this, id] { resolve(id); });
        row->addWidget(reviewed, 0, Qt::AlignVCenter);
        m_column->addWidget(card);
    }
}

void HealthHistoryScreen::addObservations(QWidget *list) {
    // A QHash has no dependable order, so this list keeps the relations as they were first seen.
    // Observations for mother, self and mother give the headings "Mother" and "You", with two
    // cards under the first.
    QStringList relations;
    QHash<QString, QList<QJsonObject>> groups;
    for (const QJsonObject &o : objectsOf(m_data.observations.value(QStringLiteral("observations")))) {
        // Skipped before the grouping, so a relation with nothing but rejected observations gets
        // no heading either.
        if (textOf(o, QStringLiteral("status")) == QLatin1String("rejected")) continue;
        const QString relation = textOf(o, QStringLiteral("relation"));
        // Has to stand before the next line, because operator[] creates the missing key and the
        // relation would then look already known.
        if (!groups.contains(relation)) relations << relation;
        groups[relation] << o;
    }
    for (const QString &relation : std::as_const(relations)) {
        m_column->addWidget(sectionHeading(relationLabel(relation), {.above = Spacing::item}, list));
        for (const QJsonObject &o : groups.value(relation)) {
            const QString id = textOf(o, QStringLiteral("id"));
            m_column->addWidget(new ObservationCard(
                o, [this, id](QString status) { review(id, status); }, list));
        }
    }
}

void HealthHistoryScreen::addPolicies(QWidget *list) {
    for (const QJsonObject &policy : std::as_const(m_data.policies)) {
        // Rules that are not active are left out; the button for a new rule follows the list even
        // when it is empty.
        if (!isTrue(policy, QStringLiteral("active"))) continue;
        auto *row = new QWidget(list);
        row->setObjectName(QStringLiteral("policyRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
        line->setSpacing(Spacing::group);
        line->addLayout(titleAndSubtitle(textOf(policy, QStringLiteral("name")), policySubtitle(policy), row), 1);
        auto *remove = makeIconButton(QStringLiteral("delete"), QStringLiteral("Delete rule"), false, row);
        remove->setObjectName(QStringLiteral("deletePolicy"));
        const QString id = textOf(policy, QStringLiteral("id"));
        connect(remove, &QToolButton::clicked, this, [this, id] { deletePolicy(id); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        m_column->addWidget(row);
    }
    auto *add = makeButton(QStringLiteral("Add a rule"), ButtonKind::Outlined, QStringLiteral("add"), list);
    add->setObjectName(QStringLiteral("addPolicy"));
    connect(add, &QPushButton::clicked, this, [this] { addPolicy(); });
    m_column->addWidget(add, 0, Qt::AlignLeft);
}

// ---------------------------------------------------------------------------
// SharedWithMeScreen

SharedWithMeScreen::SharedWithMeScreen(QWidget *parent) : LoadingPage(QStringLiteral("Shared with me"), parent) {
    setContent(scrollingColumn(pageList(QStringLiteral("sharedWithMe"), &m_column)), [this] { return load(); });
    load();
}

SharedWithMeScreen::~SharedWithMeScreen() = default;

QCoro::Task<bool> SharedWithMeScreen::load() {
    // The connections as they are now (read once, not followed).
    QStringList userIds;
    // A connection without a user id cannot be asked for its history, so it is left out here.
    for (const UserConnection &c : readClient(connectionsProvider)->state())
        if (!c.userId.isEmpty()) userIds << c.userId;
    return m_state.load(
        trackCApiProvider,
        [userIds](TrackCApi &api) -> QCoro::Task<QList<QJsonObject>> {
            QList<QJsonObject> histories;
            for (const QString &userId : userIds) {
                // The try stands inside the loop, so one failure does not end the load as it does
                // on the history screen. If the second of three relatives fails, the list holds
                // the first and the third, in the order of the connections.
                try {
                    histories << co_await api.healthSharedWithMe(userId);
                } catch (...) {
                    // This relative shares nothing with the person (or cannot be
                    // reached): left out, the next one is asked.
                }
            }
            co_return histories;
        },
        [this](QList<QJsonObject> histories) { m_histories = std::move(histories); });
}

void SharedWithMeScreen::refreshContent() {
    clearLayout(m_column);
    QWidget *list = m_column->parentWidget();
    // Returns early with the empty notice; the banner below takes the first history and needs a
    // list that is not empty.
    if (m_histories.isEmpty()) {
        m_column->addWidget(new BequoraEmpty(QStringLiteral("inbox"), QStringLiteral("Nothing shared yet"),
                                             QStringLiteral("Relatives can choose to share their family health "
                                                            "history with you."),
                                             list));
        m_column->addStretch(1);
        return;
    }
    // One banner serves the whole page, with the first history's disclaimer or else the default
    // text.
    m_column->addWidget(
        new NotDiagnosticBanner(textOr(m_histories.first(), QStringLiteral("disclaimer"), kDefaultDisclaimer), list));
    for (const QJsonObject &history : std::as_const(m_histories)) {
        m_column->addWidget(sectionHeading(QStringLiteral("From ") + textOf(history, QStringLiteral("subject")),
                                           {.above = Spacing::item}, list));
        for (const QJsonObject &o : objectsOf(history.value(QStringLiteral("observations")))) {
            // Without a quote the subtitle stays empty, unlike on the conflict cards, where
            // sourceLine() puts a placeholder.
            const QJsonValue quote = o.value(QStringLiteral("source")).toObject().value(QStringLiteral("quote"));
            auto *tile = new ListTile(QStringLiteral("health_and_safety"),
                                      relationLabel(textOf(o, QStringLiteral("relation"))) + QStringLiteral(": ") +
                                          textOf(o, QStringLiteral("concept")),
                                      quote.isString() ? quoted(quote.toString()) : QString(), list);
            tile->setObjectName(QStringLiteral("sharedObservation"));
            // These entries are for reading: they have no details to open and no review buttons,
            // so the tile does not react to a tap.
            tile->setTappable(false);
            m_column->addWidget(tile);
        }
    }
    m_column->addStretch(1);
}
