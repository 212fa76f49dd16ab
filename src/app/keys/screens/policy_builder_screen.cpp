/*
 * Shows the person's release plans and edits one at a time. The list screen opens an editor on a
 * copy of a plan and reloads when it closes, so the editor hands back no result. Inside the
 * editor, m_cond and m_stages are working copies that the child widgets update through callbacks,
 * while the name stays in its field; saveBody joins the three both for sending and for telling
 * whether anything changed. Messages, past releases and the preview's timeline arrive on their
 * own, and rebuild puts them on the page.
 */
#include "keys/screens/policy_builder_screen.h"

#include "core/failures.h"
#include "core/tasks.h"
#include "keys/screens/condition_editor.h"
#include "keys/screens/stage_card.h"
#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/log/log.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "platform/ui/wrapping_label.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QDate>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kEmptyTitle = QStringLiteral("Decide who receives what, and when");
const QString kNoPlansText = QStringLiteral(
    "For example: \u201cOn 1 June 2030, whether or not I am alive\u201d, or \u201cwhen Maya turns 21 and I am "
    "gone\u201d.");
const QString kShared = QStringLiteral("Shared. Recipients in the first stage have been sent their link.");

// A plan is locked as soon as "locked_at" is there and not null; the value itself is not looked
// at, so even an empty text counts.
bool lockedPlan(const QJsonObject &plan) {
    const QJsonValue at = plan.value(QStringLiteral("locked_at"));
    return !at.isUndefined() && !at.isNull();
}

// The stage a new plan starts with; it also stands in when a stored plan has no "stages" array.
QJsonObject firstStage() {
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("First")},
                       {QStringLiteral("offset_days"), 0},
                       {QStringLiteral("recipients"), QJsonArray()},
                       {QStringLiteral("view"), QStringLiteral("full")}};
}

// The offset is fixed and does not build on the stage before it: adding two stages in a row gives
// both 365.
QJsonObject laterStage() {
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Next")},
                       {QStringLiteral("offset_days"), 365},
                       {QStringLiteral("recipients"), QJsonArray()},
                       {QStringLiteral("view"), QStringLiteral("full")}};
}

QVBoxLayout *plainBox(QWidget *widget, int spacing = 0) {
    auto *box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    return box;
}

// A dense row of a title over a subtitle, with an optional leading icon.
QWidget *denseRow(const QString &iconName, const QString &title, const QString &subtitle, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("denseRow"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(12);
    if (!iconName.isEmpty())
        box->addWidget(new IconLabel(iconName, 20, Theme::current().onSurfaceVariant, row), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(new WrappingLabel(title, row));
    auto *sub = new WrappingLabel(subtitle, row);
    setTextStyle(sub, TextStyle::BodySmall);
    setTextTone(sub, TextTone::Secondary);
    texts->addWidget(sub);
    box->addLayout(texts, 1);
    return row;
}

} // namespace

// ---- PolicyBuilderScreen

PolicyBuilderScreen::PolicyBuilderScreen(QWidget *parent) : LoadingPage(QStringLiteral("Release plans"), parent) {
    // The list is rebuilt inside this one content widget. The floating button belongs to the
    // screen instead, so clearing the list does not remove it.
    auto *content = new QWidget;
    m_content = plainBox(content);
    setContent(content, [this] { return load(); });

    m_newPlan = new FloatingButton(QStringLiteral("New plan"), QStringLiteral("add"), this);
    m_newPlan->setObjectName(QStringLiteral("newPlanButton"));
    connect(m_newPlan, &QPushButton::clicked, this, [this] { edit(std::nullopt); });

    // Comes last, since showing the result needs m_content.
    load();
}

PolicyBuilderScreen::~PolicyBuilderScreen() = default;

// The old list is replaced only when an answer arrives, and then as a whole.
QCoro::Task<bool> PolicyBuilderScreen::load() {
    return m_state.load(
        trackBApiProvider, [](TrackBApi &api) { return api.policies(); },
        [this](QList<QJsonObject> plans) { m_plans = std::move(plans); });
}

// Without a plan the editor starts a new one. Given a plan, it works on its own copy, so abandoned
// edits never reach m_plans.
QCoro::Task<void> PolicyBuilderScreen::edit(std::optional<QJsonObject> plan) {
    // The list reloads however the editor closes.
    return m_state.after(platform::ui::push(this, new PolicyEditor(std::move(plan))),
                         [this](const QVariant &) { load(); });
}

void PolicyBuilderScreen::refreshContent() {
    // The list is made anew on each refresh, so no card keeps showing a plan that the last load no
    // longer returned.
    clearLayout(m_content);
    m_content->addWidget(m_plans.isEmpty() ? new BequoraEmpty(QStringLiteral("account_tree"), kEmptyTitle, kNoPlansText)
                                           : buildList());
}

QWidget *PolicyBuilderScreen::buildList() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    // The bottom margin lets the last card scroll clear of the floating button.
    box->setContentsMargins(16, 16, 16, Spacing::underFloatingButton);
    box->setSpacing(8);
    for (const QJsonObject &plan : std::as_const(m_plans)) {
        const bool locked = lockedPlan(plan);
        // A plan without a "stages" array is counted as having 0 stages.
        QString subtitle = textOf(plan, QStringLiteral("description")) + QLatin1Char('\n') +
                           QString::number(plan.value(QStringLiteral("stages")).toArray().size()) +
                           QStringLiteral(" stage(s)");
        if (locked)
            subtitle += QStringLiteral(" \u00b7 locked, fingerprint ") + textOf(plan, QStringLiteral("hash")).left(12) +
                        QStringLiteral("\u2026");
        auto *card = new Card(CardKind::Elevated, column);
        card->setObjectName(QStringLiteral("planCard"));
        auto *inside = new QVBoxLayout(card);
        inside->setContentsMargins(0, 4, 0, 4);
        auto *tile = new ListTile(locked ? QStringLiteral("lock") : QStringLiteral("account_tree"),
                                  textOf(plan, QStringLiteral("name")), subtitle, card);
        tile->setIconColor(Theme::current().primary);
        // The handler holds a copy of the plan, not an index or a reference into m_plans, so
        // replacing that list cannot make it open another plan.
        connect(tile, &ListTile::clicked, this, [this, plan] { edit(plan); });
        inside->addWidget(tile);
        box->addWidget(card);
    }
    box->addStretch(1);
    return scrollingColumn(column);
}

// ---- PolicyEditor

PolicyEditor::PolicyEditor(std::optional<QJsonObject> plan, QWidget *parent)
    : Page(plan ? QStringLiteral("Release plan") : QStringLiteral("New release plan"), parent),
      m_plan(std::move(plan)) {
    // For a new plan this is JSON null, as is the value for the stages below, so both fall through
    // to their defaults.
    const QJsonValue cond = m_plan ? m_plan->value(QStringLiteral("condition")) : QJsonValue();
    // Anything but an object, a missing condition included, becomes the plain death condition.
    m_cond = cond.isObject() ? cond.toObject() : QJsonObject{{QStringLiteral("type"), QStringLiteral("death")}};
    const QJsonValue stages = m_plan ? m_plan->value(QStringLiteral("stages")) : QJsonValue();
    // An empty array is kept as it is: only a missing or malformed one brings in the default first
    // stage.
    if (stages.isArray()) m_stages = objectsOf(stages);
    else m_stages = {firstStage()};

    // A locked plan has no Save action at all, which is why rebuild tests m_save before using it.
    if (!isLocked()) {
        m_save = appBar()->addTextAction(QStringLiteral("Save"), [this] { save(false); });
        m_save->setObjectName(QStringLiteral("savePlanButton"));
    }
    setBody(createContent());
    // The baseline for unsaved edits. It is taken after createContent, because saveBody reads the
    // name field, and it goes through the same trimming and default name as later bodies, so an
    // untouched plan compares equal.
    m_savedBody = saveBody();
    setLeaveGuard(this, {[this] { return hasUnsavedEdits(); },
                         QStringLiteral("Discard your changes?"),
                         QStringLiteral("Your changes to this plan have not been saved."),
                         {m_editable}}); // what a save sends
    // The plan was handed over whole, so the page can show at once, without waiting for the two
    // loads below.
    m_state.setLoaded();
    rebuild();

    // The two loads run side by side; their failures leave the lists empty.
    loadMessages();
    // A new plan has no id to ask with and no releases yet.
    if (m_plan) loadReleases();
}

PolicyEditor::~PolicyEditor() = default;

bool PolicyEditor::isLocked() const { return m_plan && lockedPlan(*m_plan); }

// Empty for a new plan; save then creates the plan and does not use the id.
QString PolicyEditor::planId() const { return m_plan ? textOf(*m_plan, QStringLiteral("id")) : QString(); }

// The name is trimmed, and a blank one becomes "Release plan". This also decides what counts as an
// edit: a space added after the name changes nothing, and neither does clearing the name of a plan
// that is called "Release plan".
JsonBody PolicyEditor::saveBody() const {
    QString name = m_name->text().trimmed();
    if (name.isEmpty()) name = QStringLiteral("Release plan");
    QJsonArray stages;
    for (const QJsonObject &s : m_stages) stages.append(s);
    return JsonBody{{"name", name}, {"condition", m_cond}, {"stages", stages}};
}

QCoro::Task<bool> PolicyEditor::loadMessages() {
    return m_state.run(
        bequoraApiProvider,
        [](BequoraApi &api) {
            // The stage cards then offer no messages.
            return orNothing(api.messages(), "release plan: the sealed messages did not load");
        },
        [this](std::optional<JsonList> &messages) {
            // After a failure the list keeps what it had. After a success, the state change hands
            // the messages to the stage cards through refreshStages.
            if (!messages) return;
            m_messages = std::move(*messages);
            m_state.setState();
        });
}

QCoro::Task<bool> PolicyEditor::loadReleases() {
    return m_state.run(
        trackBApiProvider,
        [id = planId()](TrackBApi &api) {
            // Then "What has happened" is not shown.
            return orNothing(api.policyReleases(id), "release plan: its releases did not load");
        },
        [this](std::optional<JsonList> &releases) {
            // Left empty, m_releases keeps the whole section hidden, heading included.
            if (!releases) return;
            m_releases = std::move(*releases);
            m_state.setState();
        });
}

// Reports one bad date at a time, the condition's before the assumed date of death. The latter
// matters only to the preview, so a half-typed date there does not stop a save.
bool PolicyEditor::datesAreValid(bool withAssumedDeath) {
    std::optional<QString> bad = release_conditions::firstInvalidDate(m_cond);
    if (!bad && withAssumedDeath && !release_conditions::isCalendarDate(m_death->text())) bad = m_death->text();
    if (!bad) return true;
    showBequoraError(this, release_conditions::invalidDateText(*bad));
    return false;
}

// While a save runs the answer is no, although the body may still differ from m_savedBody, which
// keeps its value from the constructor.
bool PolicyEditor::hasUnsavedEdits() const { return !isLocked() && !m_busy && saveBody() != m_savedBody; }

QCoro::Task<bool> PolicyEditor::save(bool lock) {
    if (m_busy && !lock) return ScreenState::skipped();       // "Save" waits for the running save
    if (!datesAreValid(false)) return ScreenState::skipped(); // nothing is sent
    // Set before the request starts, so that rebuild disables Save for as long as it runs.
    m_busy = true;
    m_state.setState();
    // The body, the id and the kind of request are fixed at this moment; what is typed afterwards
    // is not sent.
    return m_state.run(
        trackBApiProvider,
        [body = saveBody(), id = planId(), isNewPlan = !m_plan, lock](TrackBApi &api) -> QCoro::Task<void> {
            JsonMap stored;
            if (isNewPlan) stored = co_await api.createPolicy(body);
            else stored = co_await api.updatePolicy(id, body);
            // Locking comes after storing, so that the lock covers the edits just made. The id is
            // read from the stored answer, which works for a created plan too. If storing fails,
            // nothing is locked; if only locking fails, the store has already been made.
            if (lock) {
                QString storedId = textOf(stored, QStringLiteral("id"));
                co_await api.lockPolicy(std::move(storedId));
            }
        },
        [this] { platform::ui::pop(this); }, // no result: the list reloads anyway
        [this] {
            // Left at true, this would keep Save disabled and stop the editor from asking about
            // unsaved edits.
            m_busy = false;
            m_state.setState();
        });
}

// Sends the condition and stages as they stand on the page, so a plan can be tried out before it
// is saved.
QCoro::Task<bool> PolicyEditor::preview() {
    if (!datesAreValid(true)) return ScreenState::skipped(); // nothing is sent
    QJsonArray stages;
    for (const QJsonObject &s : std::as_const(m_stages)) stages.append(s);
    JsonBody body{{"condition", m_cond},
                  {"stages", stages},
                  {"assume", JsonBody{{"death", m_death->text()}, {"instant", nullptr}}}};
    return m_state.run(
        trackBApiProvider, [body](TrackBApi &api) { return api.preview(body); },
        [this](const JsonMap &answer) {
            const QJsonValue timeline = answer.value(QStringLiteral("timeline"));
            // Thrown before m_timeline is touched, so an earlier timeline stays on the page.
            if (!timeline.isArray()) throw TypeFailure(QStringLiteral("The preview came back without a timeline."));
            m_timeline = objectsOf(timeline);
            m_state.setState();
        });
}

QCoro::Task<bool> PolicyEditor::shareNow() {
    return m_state.run(
        trackBApiProvider,
        [id = planId()](TrackBApi &api) { return api.shareNow(id); }, // the saved plan, whatever is edited
        [this] { showBequoraInfo(this, kShared); });
}

QWidget *PolicyEditor::createContent() {
    const ColorScheme &c = Theme::current();
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    // 2. The lock, for a locked plan.
    if (isLocked()) {
        auto *card = new Card(CardKind::Filled, list);
        card->setObjectName(QStringLiteral("lockedCard"));
        // Falls back to the secondary colour when the theme has no valid container colour.
        const QColor fill = c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary;
        // The selector names this card, so the fill and the missing border do not spread to the
        // widgets inside it; it has to match the object name set above. HexArgb keeps the colour's
        // transparency.
        card->setStyleSheet(
            QStringLiteral("QFrame#lockedCard { background: %1; border: none; }").arg(fill.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(new IconLabel(QStringLiteral("lock"), 24, c.onSecondaryContainer, card), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(sectionHeading(QStringLiteral("Locked"), {}, card));
        texts->addWidget(new WrappingLabel(QStringLiteral("Its fingerprint ") +
                                               textOf(*m_plan, QStringLiteral("hash")) +
                                               QStringLiteral(" is published in the public log (entry ") +
                                               asSent(m_plan->value(QStringLiteral("lock_log_seq"))) +
                                               QStringLiteral("). Any change would be visible."),
                                           card));
        row->addLayout(texts, 1);
        column->addWidget(card);
        column->addSpacing(16);
    }

    // 3.-7. What a save sends; a locked plan takes no input here.
    m_editable = new QWidget(list);
    m_editable->setObjectName(QStringLiteral("planEditable"));
    auto *editable = plainBox(m_editable);
    m_name = new TextField(QStringLiteral("Name"), {}, m_editable);
    m_name->setHint(QStringLiteral("Care wishes for my children"));
    m_name->setText(m_plan ? textOf(*m_plan, QStringLiteral("name")) : QString());
    editable->addWidget(m_name);
    editable->addSpacing(16);
    editable->addWidget(sectionHeading(QStringLiteral("Release when"), {}, m_editable));
    editable->addSpacing(4);
    auto *note = plainLabel(QStringLiteral("Death and incapacity always go through your stewards. Dates, ages and "
                                           "your own choice do not need them."),
                            m_editable);
    setTextStyle(note, TextStyle::BodySmall);
    setTextTone(note, TextTone::Secondary);
    editable->addWidget(note);
    editable->addSpacing(8);
    // The callback stores the new tree without a state change, so an edit does not refresh the
    // page; the next rebuild hands the same tree back through setNode.
    m_condition = new ConditionEditor(
        m_cond, [this](QJsonObject tree) { m_cond = std::move(tree); }, m_editable);
    editable->addWidget(m_condition);
    editable->addSpacing(16);
    editable->addWidget(sectionHeading(QStringLiteral("Stages"), {}, m_editable));
    editable->addSpacing(8);
    auto *stages = new QWidget(m_editable);
    m_stageBox = plainBox(stages, 8);
    editable->addWidget(stages);
    auto *addStage =
        makeButton(QStringLiteral("Add a later stage"), ButtonKind::Text, QStringLiteral("add"), m_editable);
    // The longer list no longer matches the number of cards, which makes refreshStages build them
    // again.
    connect(addStage, &QPushButton::clicked, this, [this] {
        m_stages.append(laterStage());
        m_state.setState();
    });
    editable->addWidget(addStage, 0, Qt::AlignLeft);
    // Qt passes the disabled state on to children, including stage cards that are added to this
    // widget later.
    m_editable->setEnabled(!isLocked());
    column->addWidget(m_editable);

    // 8.-9. The preview.
    column->addSpacing(8);
    column->addWidget(makeDivider(list));
    column->addSpacing(8);
    column->addWidget(sectionHeading(QStringLiteral("Preview"), {}, list));
    auto *previewRow = new QHBoxLayout;
    previewRow->setSpacing(8);
    m_death = new TextField(QStringLiteral("If I died on (YYYY-MM-DD)"), {}, list);
    // Starts on 1 January twenty years ahead: in 2031 the field reads 2051-01-01.
    m_death->setText(QString::number(QDate::currentDate().year() + 20) + QStringLiteral("-01-01"));
    ignoreTypedWork(m_death); // a date to try the plan on, like a search: nothing to keep
    // Only marks the field while the person types; preview checks the text again before sending
    // it.
    connect(m_death, &TextField::textChanged, m_death, [field = m_death](const QString &text) {
        field->setErrorText(release_conditions::isCalendarDate(text) ? QString() : release_conditions::kNotADate);
    });
    previewRow->addWidget(m_death, 1);
    auto *show = makeButton(QStringLiteral("Show timeline"), ButtonKind::Tonal, {}, list);
    connect(show, &QPushButton::clicked, this, [this] { preview(); });
    previewRow->addWidget(show, 0, Qt::AlignBottom);
    column->addLayout(previewRow);
    auto *timeline = new QWidget(list);
    m_timelineBox = plainBox(timeline);
    column->addWidget(timeline);

    // 10. What has happened.
    m_releasesPart = new QWidget(list);
    auto *releases = plainBox(m_releasesPart);
    releases->addSpacing(8);
    releases->addWidget(makeDivider(m_releasesPart));
    releases->addSpacing(8);
    releases->addWidget(sectionHeading(QStringLiteral("What has happened"), {}, m_releasesPart));
    auto *releaseRows = new QWidget(m_releasesPart);
    m_releasesBox = plainBox(releaseRows);
    releases->addWidget(releaseRows);
    column->addWidget(m_releasesPart);

    // 11. Lock and share, for a saved plan.
    column->addSpacing(16);
    // Locking stores the edits on the page first, through save(true). The button is hidden for a
    // new plan, which has to be saved once before it can be locked from here.
    m_lock = makeButton(QStringLiteral("Lock this plan"), ButtonKind::Outlined, QStringLiteral("lock"), list);
    connect(m_lock, &QPushButton::clicked, this, [this] { save(true); });
    m_lock->setVisible(m_plan && !isLocked());
    column->addWidget(m_lock, 0, Qt::AlignLeft);
    column->addSpacing(8);
    // Unlike the lock button, this one does not depend on the lock: a locked plan can be shared
    // too.
    m_share = makeButton(QStringLiteral("Share this now"), ButtonKind::Filled, QStringLiteral("send"), list);
    connect(m_share, &QPushButton::clicked, this, [this] { shareNow(); });
    // The saved plan's condition decides, not the one being edited.
    m_share->setVisible(m_plan &&
                        release_conditions::usesInstant(m_plan->value(QStringLiteral("condition")).toObject()));
    column->addWidget(m_share, 0, Qt::AlignLeft);
    column->addStretch(1);

    return scrollingColumn(list);
}

// Runs on each state change and must be able to repeat without losing input: the condition and
// stages are written back from the working copies, while the timeline and release rows hold no
// input and are simply remade.
void PolicyEditor::rebuild() {
    if (m_save) m_save->setEnabled(!m_busy);
    m_condition->setNode(m_cond);
    refreshStages();
    refreshTimeline();
    refreshReleases();
}

void PolicyEditor::refreshStages() {
    // The last stage cannot be removed; its card gets an empty handler instead.
    const bool removable = m_stages.size() > 1;
    const auto removeAction = [this, removable](qsizetype i) -> StageCard::Remove {
        if (!removable) return {};
        // The handler is bound to a position. Removing the second of three stages moves the third
        // up to index 1, and since the count has changed, the state change that follows rebuilds
        // the cards with handlers for their new positions.
        return [this, i] {
            if (i < m_stages.size()) m_stages.removeAt(i);
            m_state.setState();
        };
    };
    // Cards are rebuilt only when their number is wrong. Otherwise they stay in place and take new
    // values, so messages arriving late do not replace a card the person is typing in.
    if (m_stageCards.size() != m_stages.size()) {
        clearLayout(m_stageBox);
        m_stageCards.clear();
        for (qsizetype i = 0; i < m_stages.size(); ++i) {
            auto *card = new StageCard(
                m_stages.at(i), m_messages,
                [this, i](QJsonObject stage) {
                    // Keeps the working copy current without a state change, so typing in a card
                    // does not trigger a refresh.
                    if (i < m_stages.size()) m_stages.replace(i, stage);
                },
                removeAction(i), m_stageBox->parentWidget());
            m_stageBox->addWidget(card);
            m_stageCards.append(card);
        }
        return;
    }
    for (qsizetype i = 0; i < m_stages.size(); ++i) {
        StageCard *card = m_stageCards.at(i);
        if (!card) continue;
        card->setStage(m_stages.at(i));
        card->setMessages(m_messages);
        // Renewed along with the stage and the messages, so the handler always fits the current
        // count.
        card->setRemove(removeAction(i));
    }
}

void PolicyEditor::refreshTimeline() {
    // A new preview replaces the old rows entirely, and an empty timeline leaves none.
    clearLayout(m_timelineBox);
    for (const QJsonObject &entry : std::as_const(m_timeline))
        m_timelineBox->addWidget(denseRow(QStringLiteral("event"),
                                          textOr(entry, QStringLiteral("date"), QStringLiteral("Never")),
                                          textOf(entry, QStringLiteral("summary")), m_timelineBox->parentWidget()));
}

void PolicyEditor::refreshReleases() {
    clearLayout(m_releasesBox);
    // Hides the divider and heading too, so an empty list leaves no bare section behind.
    m_releasesPart->setVisible(!m_releases.isEmpty());
    for (const QJsonObject &entry : std::as_const(m_releases)) {
        // The service counts stages from 0 and the page from 1, so stage 0 reads "Stage 1"; an
        // entry without a number reads the same.
        const QString title = QStringLiteral("Stage ") +
                              QString::number(wholeOr(entry, QStringLiteral("stage"), 0) + 1) + QStringLiteral(": ") +
                              textOf(entry, QStringLiteral("status"));
        // A reason for holding the release takes the place of the date, so the row does not show a
        // date while it is held.
        const std::optional<QString> hold = optionalTextOf(entry, QStringLiteral("hold_reason"));
        const QString subtitle =
            hold ? *hold : QStringLiteral("From ") + friendlyDate(entry.value(QStringLiteral("available_at")));
        m_releasesBox->addWidget(denseRow({}, title, subtitle, m_releasesBox->parentWidget()));
    }
}
