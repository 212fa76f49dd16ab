/*
 * Draws two pages from JSON replies: a wellbeing report, and the list of people the user cares
 * for. The constructors build an empty column and start load(), which fetches through
 * trackCApiProvider and stores the reply in a member. refreshContent() then empties the column and
 * builds it again from that member, so widgets never carry state from one drawing to the next.
 * Button handlers start coroutines that go through m_state. On the wellbeing page these lead back
 * to load(), while those of the caring page end in a dialog, a pushed page or a short message.
 */
#include "family/screens/wellbeing_screens.h"

#include "core/json_read.h"
#include "family/family_tree.h"
#include "family/screens/family_views.h"
#include "family/screens/look_back_screens.h"
#include "family/screens/memory_screens.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace platform::ui;

namespace {

// A page column with the page's margins, filled in place on each load.
QWidget *pageColumn(const QString &name, QVBoxLayout **column) {
    // The caller receives two handles on the same thing: the returned widget goes into the scroll
    // area, and the layout stays in m_column. Because the layout is installed on the widget,
    // m_column->parentWidget() later gives the widget back, which is how both refreshContent()
    // methods find the parent for new items.
    auto *list = new QWidget;
    list->setObjectName(name);
    *column = new QVBoxLayout(list);
    (*column)->setContentsMargins(pageMargins());
    (*column)->setSpacing(Spacing::item);
    return list;
}

// An icon and a text in a row.
QWidget *iconLine(const QString &iconName, const QString &text, const QString &name, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Spacing::group);
    // The icon keeps its own width (stretch 0) and the text takes the rest of the row (stretch 1).
    line->addWidget(new IconLabel(iconName, 24, {}, row), 0, Qt::AlignVCenter);
    line->addWidget(plainLabel(text, row), 1);
    return row;
}

// One channel: its label over a bar filled to the score, the verdict on the right.
QWidget *channelRow(const QString &key, double score, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("channelRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    line->setSpacing(Spacing::page);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Spacing::tight);
    auto *label = plainLabel(wellbeing::channelLabel(key), row);
    label->setObjectName(QStringLiteral("channelLabel"));
    texts->addWidget(label);
    auto *bar = new QProgressBar(row);
    bar->setObjectName(QStringLiteral("channelBar"));
    // QProgressBar counts in whole numbers, so the score is scaled to thousandths: 0.4567 becomes
    // 457.
    bar->setRange(0, 1000);
    // The clamp comes before the scaling because QProgressBar ignores a value outside its range
    // and would keep its former state. So 1.2 fills the bar at 1000 and -0.1 leaves it at 0.
    bar->setValue(int(std::lround(std::clamp(score, 0.0, 1.0) * 1000)));
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    // The bar shows no text of its own, so the accessible name is what tells a screen reader which
    // channel it measures.
    bar->setAccessibleName(wellbeing::channelLabel(key));
    texts->addWidget(bar);
    line->addLayout(texts, 1);
    auto *verdict = new QLabel(wellbeing::channelVerdict(score), row);
    verdict->setObjectName(QStringLiteral("channelVerdict"));
    line->addWidget(verdict, 0, Qt::AlignVCenter);
    return row;
}

// A dialog titled `title` showing `content`, with one button "Close".
QCoro::Task<QVariant> showInfoDialog(QWidget *context, const QString &title, QWidget *content, const QString &name) {
    // Not a coroutine itself: it passes on the task of showDialog(). "Close" carries an empty
    // QVariant, so the result tells a caller nothing beyond the fact that the dialog has ended.
    auto *dialog = new AlertDialog(title);
    dialog->setObjectName(name);
    dialog->setContent(content);
    dialog->addAction(QStringLiteral("Close"), QVariant(), ButtonKind::Text);
    return showDialog(context, dialog);
}

} // namespace

// ---------------------------------------------------------------------------
// WellbeingScreen

WellbeingScreen::WellbeingScreen(QWidget *parent) : LoadingPage(QStringLiteral("Wellbeing"), parent) {
    appBar()->addIconAction(QStringLiteral("settings"), QStringLiteral("Settings"), [this] { openSettings(); });
    // pageColumn() sets m_column while the arguments are evaluated, so the layout exists before
    // load() on the next line can lead to a drawing. The lambda is what the page calls to load
    // again.
    setContent(scrollingColumn(pageColumn(QStringLiteral("wellbeing"), &m_column)), [this] { return load(); });
    // The task is dropped on purpose here: a constructor cannot await, and a QCoro coroutine
    // starts at once and runs on without an awaiter.
    load();
}

WellbeingScreen::~WellbeingScreen() = default;

QCoro::Task<bool> WellbeingScreen::load() {
    // Takes the provider of the client, the call to make and the step that stores its reply. The
    // report is kept as a JsonBody, not turned into a QJsonObject, because refreshContent() needs
    // the order of its members.
    return m_state.load(
        trackCApiProvider, [](TrackCApi &api) { return api.cognitive(); },
        [this](JsonBody report) { m_report = std::move(report); });
}

QCoro::Task<bool> WellbeingScreen::check() {
    // A second call during a running check sends nothing. The disabled button already stops
    // clicks, but check() is public and can be called without it.
    if (m_checking) return ScreenState::skipped();
    m_checking = true;
    // Announces the new flag before the request starts, so that the button can be drawn as
    // "Checking…" while the answer is awaited.
    m_state.setState();
    // The first lambda awaits the run and throws its reply away, since the page shows only what
    // load() then fetches. The last lambda undoes the two steps above: it clears the flag and
    // announces that, without which check() would refuse every later call.
    return m_state.run(
        trackCApiProvider, [](TrackCApi &api) -> QCoro::Task<void> { co_await api.cognitiveRun(); },
        [this] { return load(); },
        [this] {
            m_checking = false;
            m_state.setState();
        });
}

QCoro::Task<bool> WellbeingScreen::respond(QString promptId, QString response) {
    return m_state.run(
        trackCApiProvider,
        [promptId, response](TrackCApi &api) { return api.respondCognitivePrompt(promptId, response); },
        [this, response](const JsonMap &) -> QCoro::Task<void> {
            // The screen can be closed while load() is awaited. The guarded pointer is taken
            // before the wait and turns null if the screen is deleted, so the code after the wait
            // must go through it and not through "this".
            const QPointer<WellbeingScreen> self(this);
            const bool stored = co_await load();
            // The outcome of the reload does not matter here: an accepted offer opens the simple
            // home even when the fresh report could not be fetched.
            Q_UNUSED(stored);
            // "dismiss" ends here, with the reload as its only effect on the page.
            if (!self || response != QLatin1String("accept_supported")) co_return;
            auto task = push(self, bequora_screens::supportedHome()); // nothing follows its close
            Q_UNUSED(task);
        });
}

QCoro::Task<void> WellbeingScreen::openSettings() {
    // The value the settings page closes with is ignored, so the report reloads whether or not
    // anything was changed there.
    return m_state.after(push(this, new MemorySettingsScreen), [this](const QVariant &) {
        load(); // not awaited
    });
}

void WellbeingScreen::refreshContent() {
    clearLayout(m_column);
    // The former button belongs to the drawing just cleared. Until the new one is made further
    // down, checkButton() returns null and not a stale pointer.
    m_check = nullptr;
    QWidget *list = m_column->parentWidget();
    // Before the first report an empty body stands in, so no status matches below and no channels
    // are drawn. Two views of the report are kept: "ordered" has the members as they were sent,
    // while a QJsonObject sorts them by key.
    const JsonBody ordered = m_report.value_or(JsonBody{});
    const QJsonObject report = ordered.toObject();
    m_column->addWidget(new NotDiagnosticBanner(textOf(report, QStringLiteral("disclaimer")), list));

    for (const QJsonObject &prompt : objectsOf(report.value(QStringLiteral("prompts")))) {
        auto *card = new Card(CardKind::Outlined, list);
        card->setObjectName(QStringLiteral("cognitivePrompt"));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::item);
        column->setSpacing(Spacing::item);
        auto *text = plainLabel(textOf(prompt, QStringLiteral("text")), card);
        setTextStyle(text, TextStyle::BodyLarge);
        column->addWidget(text);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(Spacing::item);
        // Both click handlers copy the id, because they run long after this loop has moved on from
        // the prompt it refers to.
        const QString id = idText(prompt.value(QStringLiteral("id")));
        auto *yes = makeButton(QStringLiteral("Yes, make it simpler"), ButtonKind::Filled, {}, card);
        connect(yes, &QPushButton::clicked, this, [this, id] { respond(id, QStringLiteral("accept_supported")); });
        buttons->addWidget(yes);
        auto *no = makeButton(QStringLiteral("No thanks"), ButtonKind::Text, {}, card);
        connect(no, &QPushButton::clicked, this, [this, id] { respond(id, QStringLiteral("dismiss")); });
        buttons->addWidget(no);
        buttons->addStretch(1);
        column->addLayout(buttons);
        m_column->addWidget(card);
    }

    m_column->addSpacing(Spacing::item);
    // Each known status has its own block. With any other status, or none, the page shows neither
    // a line nor channels, but the check button still follows.
    const QJsonObject current = report.value(QStringLiteral("current")).toObject();
    const QString status = textOf(current, QStringLiteral("status"));
    if (status == QLatin1String("building_baseline")) {
        m_column->addWidget(iconLine(QStringLiteral("hourglass_empty"),
                                     QStringLiteral("Learning your usual way of speaking until ") +
                                         friendlyDate(current.value(QStringLiteral("baseline_until"))),
                                     QStringLiteral("baselineLine"), list));
    } else if (status == QLatin1String("no_data")) {
        m_column->addWidget(iconLine(QStringLiteral("mic"),
                                     QStringLiteral("Record a few interview answers by voice to begin."),
                                     QStringLiteral("noDataLine"), list));
    } else if (status == QLatin1String("ok")) {
        m_column->addWidget(sectionHeading(QStringLiteral("Compared with your own earlier recordings"), {}, list));
        // The channels in the order the service lists them.
        const JsonBody channels =
            orderedObjectOf(orderedObjectOf(ordered, QStringLiteral("current")), QStringLiteral("channels"));
        // Walks the ordered view and not "current", whose keys are sorted: channels sent as
        // "tempo", "pauses" would otherwise appear as "pauses", "tempo".
        for (const auto &[key, channel] : channels.members())
            m_column->addWidget(
                channelRow(key, orderedObjectOf(channel).value(QStringLiteral("score")).toDouble(), list));
    }

    m_column->addSpacing(Spacing::group);
    // Text and enabled state both come from m_checking, so a redraw in the middle of a check, for
    // instance after an answered offer, still shows a disabled "Checking…" button.
    m_check = makeButton(m_checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check my recent recordings"),
                         ButtonKind::Tonal, {}, list);
    m_check->setObjectName(QStringLiteral("checkRecordings"));
    m_check->setEnabled(!m_checking);
    connect(m_check, &QPushButton::clicked, this, [this] { check(); });
    m_column->addWidget(m_check, 0, Qt::AlignLeft);
    // The stretch takes the spare height, which keeps the items together at the top of a tall
    // window.
    m_column->addStretch(1);
}

// ---------------------------------------------------------------------------
// CaringForScreen

CaringForScreen::CaringForScreen(QWidget *parent) : LoadingPage(QStringLiteral("People I care for"), parent) {
    // As on the other page, m_column must be set before load() starts, because refreshContent()
    // uses it without a check.
    setContent(scrollingColumn(pageColumn(QStringLiteral("caringFor"), &m_column)), [this] { return load(); });
    load();
}

CaringForScreen::~CaringForScreen() = default;

QCoro::Task<bool> CaringForScreen::load() {
    // A reply replaces the whole list. Cards from the former drawing stay usable meanwhile, since
    // their handlers hold their own copy of the person.
    return m_state.load(
        trackCApiProvider, [](TrackCApi &api) { return api.caringFor(); },
        [this](JsonList people) { m_people = std::move(people); });
}

QCoro::Task<void> CaringForScreen::rememberTogether(QJsonObject person) {
    // The empty callback means that nothing happens after the look-back page closes; in particular
    // the list is not fetched again.
    return m_state.after(push(this, new ReminiscenceScreen(idText(person.value(QStringLiteral("user_id"))),
                                                           textOf(person, QStringLiteral("name")), true)),
                         [](const QVariant &) {});
}

QCoro::Task<void> CaringForScreen::whoIsThis(QJsonObject person) {
    // Read before the dialog opens: this function is no coroutine, so "person" is gone once it
    // returns, while the callback runs only after the user has answered. The callback therefore
    // captures the id by value.
    const QString userId = idText(person.value(QStringLiteral("user_id")));
    return m_state.after(askText(this, QStringLiteral("Who is it?"), QStringLiteral("A name they use")),
                         [this, userId](std::optional<QString> name) {
                             // No answer or an empty name ends the action without opening a page.
                             if (!name || name->isEmpty()) return;
                             auto task = push(this, new RecognitionScreen(userId, *name)); // nothing follows
                             Q_UNUSED(task);
                         });
}

QCoro::Task<bool> CaringForScreen::summary(QJsonObject person) {
    // Taken out now because the dialog title needs it after the reply has arrived, when "person"
    // no longer exists.
    const QString name = textOf(person, QStringLiteral("name"));
    return m_state.run(
        trackCApiProvider,
        [userId = idText(person.value(QStringLiteral("user_id")))](TrackCApi &api) {
            return api.caregiverSummary(userId);
        },
        [this, name](const JsonMap &s) {
            // Has no parent until the dialog takes it as its content. The labels are its children,
            // so they live and die with it.
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(Spacing::tight);
            column->addWidget(
                plainLabel(QStringLiteral("Trend: ") + asSent(s.value(QStringLiteral("trend"))), content));
            column->addWidget(plainLabel(QStringLiteral("This week: ") +
                                             asSent(s.value(QStringLiteral("weekly_engagement"))) +
                                             QStringLiteral(" engagement"),
                                         content));
            column->addWidget(
                plainLabel(QStringLiteral("Open notes: ") + asSent(s.value(QStringLiteral("open_alerts"))), content));
            column->addSpacing(Spacing::item);
            // Both notices follow the figures in small print, in this order, whatever the order in
            // the reply.
            for (const char *key : {"privacy", "disclaimer"}) {
                auto *small = plainLabel(textOf(s, QString::fromLatin1(key)), content);
                setTextStyle(small, TextStyle::BodySmall);
                column->addWidget(small);
            }
            // The task is dropped, so the request counts as finished once the dialog has been
            // started, not when the user closes it.
            auto task = showInfoDialog(this, name, content, QStringLiteral("summaryDialog"));
            Q_UNUSED(task);
        });
}

QCoro::Task<void> CaringForScreen::addMemory(QJsonObject person) {
    const QString userId = idText(person.value(QStringLiteral("user_id")));
    // The dialog stays, with the words, until they were saved.
    return askTextAndSend(this, QStringLiteral("A memory of ") + textOf(person, QStringLiteral("name")),
                          QStringLiteral("Kept apart from their own words, labelled as yours"), 5,
                          QStringLiteral("Save"), [self = QPointer<CaringForScreen>(this), userId](QString text) {
                              // The dialog can outlive the screen, hence the guarded pointer. If
                              // the screen is gone, nothing is sent and the result is "skipped".
                              if (!self) return ScreenState::skipped();
                              // The task goes back to askTextAndSend(), which is how the outcome
                              // of the save reaches the waiting dialog.
                              return self->m_state.run(
                                  trackCApiProvider,
                                  [userId, text](TrackCApi &api) { return api.addFamilyMemory(userId, text); },
                                  [self](const JsonMap &) {
                                      showBequoraInfo(self, QStringLiteral("Added, labelled as your contribution."));
                                  });
                          });
}

QCoro::Task<bool> CaringForScreen::careWishes(QJsonObject person) {
    const QString name = textOf(person, QStringLiteral("name"));
    return m_state.run(
        trackCApiProvider,
        [userId = idText(person.value(QStringLiteral("user_id")))](TrackCApi &api) { return api.careWishes(userId); },
        [this, name](const JsonMap &wishes) {
            // The fallback keeps the dialog from opening blank when there is no text to show.
            auto *text = plainLabel(textOr(wishes, QStringLiteral("care_wishes"), QStringLiteral("None written")));
            text->setObjectName(QStringLiteral("careWishesText"));
            auto task =
                showInfoDialog(this, name + QStringLiteral("'s care wishes"), text, QStringLiteral("careWishesDialog"));
            Q_UNUSED(task);
        });
}

QWidget *CaringForScreen::personCard(const QJsonObject &person, QWidget *parent) {
    auto *card = new Card(CardKind::Outlined, parent);
    card->setObjectName(QStringLiteral("caredPerson"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    column->setSpacing(Spacing::item);
    auto *name = plainLabel(textOf(person, QStringLiteral("name")), card);
    setTextStyle(name, TextStyle::TitleMedium);
    column->addWidget(name);
    // The flags are worked out once for the whole card, and each button below depends on one of
    // them.
    const wellbeing::CareActions allowed = wellbeing::careActionsOf(person);
    auto *actions = new QWidget(card);
    auto *wrap = new WrapLayout(actions, Spacing::item, Spacing::item);
    // This helper captures by reference, which holds only because it is used up within this
    // method. The handlers passed to it run later and must copy "person", as all the calls below
    // do: the list it comes from can be replaced by a reload.
    const auto add = [&](const QString &text, ButtonKind kind, std::function<void()> run) {
        auto *button = makeButton(text, kind, {}, actions);
        connect(button, &QPushButton::clicked, this, std::move(run));
        wrap->addWidget(button);
    };
    // One flag opens two actions, so these two buttons appear or stay away together.
    if (allowed.together) {
        add(QStringLiteral("Remember together"), ButtonKind::Tonal, [this, person] { rememberTogether(person); });
        add(QStringLiteral("Who is this?"), ButtonKind::Outlined, [this, person] { whoIsThis(person); });
    }
    if (allowed.summary)
        add(QStringLiteral("Wellbeing summary"), ButtonKind::Outlined, [this, person] { summary(person); });
    if (allowed.addMemory)
        add(QStringLiteral("Add a memory"), ButtonKind::Outlined, [this, person] { addMemory(person); });
    if (allowed.careWishes)
        add(QStringLiteral("Care wishes"), ButtonKind::Outlined, [this, person] { careWishes(person); });
    // Without any granted action the row is not put into the layout. It is still a child of the
    // card, though, and would be painted at the card's corner if it were not hidden.
    if (wrap->count() > 0) column->addWidget(actions);
    else actions->hide();
    return card;
}

void CaringForScreen::refreshContent() {
    clearLayout(m_column);
    QWidget *list = m_column->parentWidget();
    // The list is also empty before the first reply, so emptiness alone does not prove that the
    // service answered.
    if (m_people.isEmpty()) {
        m_column->addWidget(new BequoraEmpty(QStringLiteral("volunteer_activism"), QStringLiteral("No one yet"),
                                             QStringLiteral("When someone names you as a caregiver, they'll appear "
                                                            "here."),
                                             list));
        m_column->addStretch(1);
        return;
    }
    // as_const keeps the loop from detaching the list, that is, from copying it when its data is
    // shared.
    for (const QJsonObject &person : std::as_const(m_people)) m_column->addWidget(personCard(person, list));
    m_column->addStretch(1);
}
