/*
 * Draws the consent map as module switches, pathway rows and a decision log, and sends the
 * person's changes to the service. load() stores the map and the log together, and
 * refreshContent() builds the rows from both, leaving the switches to refreshModules().
 * setModule(), revoke() and addPathway() all go through change(), which calls load() after a
 * success and m_state.setState() after a failure. The controls therefore follow m_map and m_log,
 * which are not edited locally. PathwayDialog only collects a PathwayChoice; addPathway() turns it
 * into a request.
 */
#include "tools/screens/consent_map_screen.h"

#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "tools/intel_api.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace platform::ui;

namespace {

// The dialog's form scrolls within this height.
constexpr int kDialogFormHeight = 420;

// A switch as the theme draws it, labelled for the screen reader.
QCheckBox *makeSwitch(const QString &name, QWidget *parent) {
    auto *box = new QCheckBox(parent);
    box->setProperty("switch", true); // drawn as a switch by the theme
    box->setAccessibleName(name);
    return box;
}

// A row of the dialog: a text and its switch at the end.
QWidget *switchLine(const QString &text, QCheckBox *box, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Spacing::item);
    line->addWidget(plainLabel(text, row), 1);
    // The switch was created as a child of the form. From here the row is its parent, so it is
    // deleted with the row.
    box->setParent(row);
    line->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

// Each item shows the module's label and carries its id as data, which choice() reads back, so two
// modules with equal labels still give different ids. `first` has to be an index into `modules`.
QComboBox *moduleBox(const QString &label, const QStringList &modules, const ConsentMap &map, int first,
                     QVBoxLayout *column, QWidget *parent) {
    // Labelled as the text fields below it are.
    QLabel *title = plainLabel(label, parent);
    setTextStyle(title, TextStyle::BodySmall);
    column->addWidget(title);
    auto *box = new QComboBox(parent);
    title->setBuddy(box);
    box->setAccessibleName(label);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const QString &id : modules) box->addItem(map.label(id), id);
    box->setCurrentIndex(first);
    column->addWidget(box);
    return box;
}

// A task that is already finished. addPathway() is not a coroutine itself but returns a task made
// elsewhere, so its early exit needs a task to return.
QCoro::Task<void> nothing() { co_return; }

} // namespace

// ---- PathwayDialog

PathwayDialog::PathwayDialog(const QStringList &modules, const ConsentMap &map, QWidget *parent)
    : AlertDialog(QStringLiteral("Allow a pathway"), parent) {
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::tight);
    m_from = moduleBox(QStringLiteral("From"), modules, map, 0, column, form);
    m_from->setObjectName(QStringLiteral("from"));
    m_to = moduleBox(QStringLiteral("To"), modules, map, modules.size() >= 2 ? 1 : 0, column, form);
    m_to->setObjectName(QStringLiteral("to"));
    column->addSpacing(Spacing::tight);

    m_outsideApp = new TextField(QStringLiteral("Or an outside app (optional)"), {}, form);
    m_outsideApp->setObjectName(QStringLiteral("outsideApp"));
    m_outsideApp->setHint(QStringLiteral("e.g. therapy_app"));
    column->addWidget(m_outsideApp);
    m_kinds = new TextField(QStringLiteral("Kinds of data (comma separated)"), {}, form);
    m_kinds->setObjectName(QStringLiteral("kinds"));
    // This is real text, unlike the hint of the field above: it is part of choice() unless the
    // person changes it.
    m_kinds->setText(QStringLiteral("record.story"));
    column->addWidget(m_kinds);

    m_transitive = makeSwitch(QStringLiteral("May be passed on further"), form);
    m_transitive->setObjectName(QStringLiteral("transitive"));
    column->addWidget(switchLine(QStringLiteral("May be passed on further"), m_transitive, form));
    m_afterRelease = makeSwitch(QStringLiteral("Only after my bequora is released"), form);
    m_afterRelease->setObjectName(QStringLiteral("afterRelease"));
    column->addWidget(switchLine(QStringLiteral("Only after my bequora is released"), m_afterRelease, form));

    m_password = new TextField(QStringLiteral("Password (needed for health and messages)"), {}, form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setInputKind(TextField::InputKind::Password); // hidden text
    m_password->setAutofillHints({QStringLiteral("password")});
    column->addWidget(m_password);

    auto *area = scrollingColumn(form);
    area->setMaximumHeight(kDialogFormHeight);
    // Needs the finished form, since the size hint depends on the fields added above. A form 300
    // high gets a minimum of 300 and can show whole; one 600 high gets 420, equal to the maximum,
    // so the area is fixed at 420 and the form scrolls inside it.
    area->setMinimumHeight(std::min(kDialogFormHeight, form->sizeHint().height()));
    setContent(area);

    // The false is a bool in the QVariant, and addPathway() tells it from a choice by its type.
    addButton(QStringLiteral("Cancel"), ButtonKind::Text, [this] { platform::ui::pop(this, false); });
    addButton(QStringLiteral("Allow"), ButtonKind::Filled, [this] {
        // The choice has to be copied out before the field is cleared, or it would carry an empty
        // password.
        const PathwayChoice chosen = choice();
        // The password leaves with the request alone.
        m_password->lineEdit()->clear();
        platform::ui::pop(this, QVariant::fromValue(chosen));
    });
}

// The text fields are handed over as typed, neither trimmed nor split at commas here; addPathway()
// passes the whole choice to consent_map::grantBody(). The two module values are ids, not the
// labels shown.
PathwayChoice PathwayDialog::choice() const {
    return {.from = m_from->currentData().toString(),
            .to = m_to->currentData().toString(),
            .outsideApp = m_outsideApp->text(),
            .kinds = m_kinds->text(),
            .transitive = m_transitive->isChecked(),
            .afterRelease = m_afterRelease->isChecked(),
            .password = m_password->text()};
}

// ---- ConsentMapScreen

ConsentMapScreen::ConsentMapScreen(QWidget *parent) : LoadingPage(QStringLiteral("Where your data may go"), parent) {
    setObjectName(QStringLiteral("consentMap"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, Spacing::underFloatingButton);
    column->setSpacing(Spacing::tight);

    column->addWidget(sectionHeading(QStringLiteral("Parts of Bequora")));
    auto *modules = new QWidget(content);
    // The switch rows have a layout and a widget of their own, so refreshModules() can clear them
    // without touching the headings and lists around them.
    m_modules = new QVBoxLayout(modules);
    m_modules->setContentsMargins(0, 0, 0, 0);
    m_modules->setSpacing(0);
    column->addWidget(modules);

    column->addWidget(makeDivider(content));
    column->addWidget(sectionHeading(QStringLiteral("Pathways"), {.above = Spacing::tight}));
    m_pathways = new RowList(content);
    m_pathways->setObjectName(QStringLiteral("pathways"));
    connect(m_pathways, &RowList::trailingActivated, this, [this](int row) {
        // The key is the pathway's id, put there by refreshContent(). Only the trailing button
        // leads here, as the rows themselves are not tappable.
        if (row >= 0 && row < m_pathways->count()) revoke(m_pathways->row(row).key.toString());
    });
    column->addWidget(m_pathways);

    column->addWidget(makeDivider(content));
    auto *verdictRow = new QWidget(content);
    auto *line = new QHBoxLayout(verdictRow);
    line->setContentsMargins(0, Spacing::tight, 0, 0);
    line->setSpacing(0);
    line->addWidget(sectionHeading(QStringLiteral("Decision log"), {}, verdictRow));
    line->addSpacing(Spacing::tight);
    m_verdictIcon = new IconLabel(QString(), 16, {}, verdictRow);
    m_verdictIcon->setObjectName(QStringLiteral("verdictIcon"));
    line->addWidget(m_verdictIcon, 0, Qt::AlignVCenter);
    m_verdict = new QLabel(verdictRow);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    // QLabel guesses the format by default and would draw text that looks like HTML as rich text;
    // this shows the verdict literally.
    m_verdict->setTextFormat(Qt::PlainText);
    setTextStyle(m_verdict, TextStyle::BodySmall);
    line->addWidget(m_verdict, 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addWidget(verdictRow);
    m_logRows = new RowList(content);
    m_logRows->setObjectName(QStringLiteral("decisions"));
    column->addWidget(m_logRows);
    column->addStretch(1);
    setContent(scrollingColumn(content), [this] { return load(); });

    m_add = new FloatingButton(QStringLiteral("Pathway"), QStringLiteral("add"), this);
    m_add->setObjectName(QStringLiteral("pathwayButton"));
    m_add->hide(); // until a map is held
    connect(m_add, &QPushButton::clicked, this, [this] { addPathway(); });

    // Comes after all widgets exist, because refreshContent() uses the member pointers set above
    // and they have no value before that.
    load();
}

ConsentMapScreen::~ConsentMapScreen() = default;

QCoro::Task<bool> ConsentMapScreen::load() {
    // Carries both replies in one value, so that the storing step replaces map and log together
    // and a new map is not shown beside an older log.
    struct Loaded {
        ConsentMap map;
        ConsentLog log;
    };
    return m_state.load(
        intelApiProvider,
        [](IntelApi &api) -> QCoro::Task<Loaded> {
            // One after the other: the log is asked for only once the map came.
            const JsonMap map = co_await api.consentMap();
            const JsonMap log = co_await api.consentLog();
            co_return Loaded{ConsentMap::fromJson(map), ConsentLog::fromJson(log)};
        },
        [this](Loaded loaded) {
            m_map = std::move(loaded.map);
            m_log = std::move(loaded.log);
        });
}

// The definition can stay in this file because all the calls to it are here. Each caller passes a
// callable that takes the IntelApi and starts one request; it is moved along, so it may own its
// request body.
template <typename Call>
QCoro::Task<bool> ConsentMapScreen::change(Call call) {
    // Not one of the screen's busy actions: every tap sends its own request at once,
    // and the last reload to end decides what shows. After a failure the controls
    // go back to what was last loaded.
    return m_state.run(
        intelApiProvider, std::move(call), [this](const JsonMap &) { return load(); }, [this] { m_state.setState(); });
}

QCoro::Task<bool> ConsentMapScreen::setModule(QString id, bool enabled) {
    // The id and the state are captured by value, since the parameters are gone once this function
    // returns and the request may still be running. Inside the lambda, setModule() is the
    // service's call and not this method.
    return change([id, enabled](IntelApi &api) { return api.setModule(id, enabled); });
}

QCoro::Task<bool> ConsentMapScreen::revoke(QString id) {
    // The id travels as a copy here too; a reload may replace the row it came from before the
    // answer arrives.
    return change([id](IntelApi &api) { return api.revokeToken(id); });
}

QCoro::Task<void> ConsentMapScreen::addPathway() {
    // Without a map the list is empty and the check below returns, so *m_map is dereferenced
    // further down only when a map is held.
    const QStringList modules = m_map ? m_map->moduleIds() : QStringList();
    // With no module of the product there is nothing to start a pathway from.
    if (modules.isEmpty()) return nothing();
    // The dialog reads the map while it is being built and stores no reference to it, so a reload
    // behind the open dialog leaves its two module lists as they were.
    return m_state.after(
        showDialog(this, new PathwayDialog(modules, *m_map)), [this](const QVariant &answer) -> QCoro::Task<void> {
            // The exact type is checked because value<PathwayChoice>() gives a default-constructed
            // choice for a QVariant of another kind. Without this, the false from "Cancel" would
            // go on to be sent as a grant.
            if (answer.metaType() != QMetaType::fromType<PathwayChoice>()) co_return;
            JsonBody grant = consent_map::grantBody(answer.value<PathwayChoice>());
            // The lambda is mutable because it moves its own body into the request, so it is good
            // for one call; a second would find a moved-from body.
            QCoro::Task<bool> granting =
                change([grant = std::move(grant)](IntelApi &api) mutable { return api.grantToken(std::move(grant)); });
            co_await granting;
        });
}

void ConsentMapScreen::refreshContent() {
    // Before the first successful load there is nothing to draw. refreshModules() relies on this
    // check and uses m_map without one of its own.
    if (!m_map || !m_log) return;
    const ColorScheme &c = Theme::current();
    m_add->setVisible(true);
    // The button lies over the scrolled content, so it has to be on top of its siblings to be seen
    // and clicked.
    m_add->raise();
    refreshModules();

    QList<ListRow> pathways;
    pathways.reserve(m_map->edges.size());
    for (const ConsentToken &t : std::as_const(m_map->edges)) {
        // Dormant is tested before deny: a pathway that is both shows the hourglass in the outline
        // colour. A deny that is not dormant shows the block icon, in the same primary colour as
        // an allowed pathway.
        const bool dormant = t.isDormant();
        pathways << ListRow{.kind = ListRow::Kind::Tile,
                            .tappable = false,
                            .icon = dormant      ? QStringLiteral("hourglass_empty")
                                    : t.isDeny() ? QStringLiteral("block")
                                                 : QStringLiteral("arrow_forward"),
                            .iconColor = dormant ? c.outline : c.primary,
                            .title = m_map->label(t.source) + QStringLiteral(" \u2192 ") + m_map->label(t.destination),
                            .subtitle = consent_map::pathwaySubtitle(t),
                            .trailing = QStringLiteral("close"),
                            .trailingTip = QStringLiteral("Revoke"),
                            .trailingButton = true,
                            .name = QStringLiteral("pathway"),
                            .key = t.id,
                            .gapAfter = 0};
    }
    m_pathways->setRows(std::move(pathways));

    // Icon and colour both follow the one `valid` flag of the loaded log; the chain is not worked
    // out again here.
    m_verdictIcon->setIconName(m_log->valid ? QStringLiteral("verified") : QStringLiteral("error"));
    m_verdictIcon->setColor(m_log->valid ? c.primary : c.error);
    m_verdict->setText(consent_map::verdictText(*m_log));

    QList<ListRow> decisions;
    // Takes entries from the front of the list up to the limit: with a limit of 50, a log of 120
    // gives 50 rows and a log of 3 gives 3. The explicit qsizetype lets std::min compare two
    // counts whose integer types may differ.
    const qsizetype shown = std::min<qsizetype>(m_log->entries.size(), consent_map::kShownLogEntries);
    decisions.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        const ConsentLogEntry &e = m_log->entries.at(i);
        // These rows have no key and no trailing button, as nothing is done with a decision but
        // read it. The title also takes the map, so log and map have to be held together.
        decisions << ListRow{.kind = ListRow::Kind::Tile,
                             .tappable = false,
                             .icon = e.granted ? QStringLiteral("check") : QStringLiteral("remove_circle_outline"),
                             .title = consent_map::logTitle(*m_map, e),
                             .padding = {0, Spacing::tight, 0, Spacing::tight},
                             .subtitle = consent_map::logSubtitle(e),
                             .name = QStringLiteral("decision"),
                             .gapAfter = 0};
    }
    m_logRows->setRows(std::move(decisions));
}

void ConsentMapScreen::refreshModules() {
    const QStringList ids = m_map->moduleIds();
    // The comparison includes the order, so going from a, b to b, a rebuilds the rows as well.
    if (ids != m_moduleRows) {
        // Other modules than before: new rows. The same modules keep their rows (and
        // the keyboard's focus on a switch) and only show the new state.
        clearLayout(m_modules);
        // The views hold plain pointers into the old rows and have to go with them. If they
        // stayed, contains() below would skip ids whose rows were just cleared, and the loop at
        // the end would write to the old widgets.
        m_moduleViews.clear();
        // The list is kept as received, repeats included. Stored without them, a map with a
        // repeated id would differ on each refresh and rebuild its rows every time.
        m_moduleRows = ids;
        QWidget *parent = m_modules->parentWidget();
        for (const QString &id : ids) {
            // One row for each id: a, b, a makes two rows.
            if (m_moduleViews.contains(id)) continue;
            auto *row = new QWidget(parent);
            row->setObjectName(QStringLiteral("module"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(12);
            QVBoxLayout *texts = titleAndSubtitle(QString(), QString(), row);
            line->addLayout(texts, 1);
            QCheckBox *box = makeSwitch(QString(), row);
            box->setObjectName(QStringLiteral("moduleSwitch"));
            // clicked comes from the person's action and not from setChecked(), so showing a
            // loaded state sends no request. The box has already changed when this runs, and `on`
            // is its new state.
            connect(box, &QCheckBox::clicked, this, [this, id](bool on) { setModule(id, on); });
            line->addWidget(box, 0, Qt::AlignVCenter);
            m_modules->addWidget(row);
            // Relies on titleAndSubtitle() placing the title label first and the subtitle label
            // second; another order would swap the texts, and an item that is no QLabel would
            // leave a null pointer here. The labels are still empty and get their texts in the
            // loop below.
            m_moduleViews.insert(id, {qobject_cast<QLabel *>(texts->itemAt(0)->widget()),
                                      qobject_cast<QLabel *>(texts->itemAt(1)->widget()), box});
        }
    }
    // A module listed twice shows as its first node.
    QSet<QString> filled;
    // Runs for new and kept rows alike, so this is the one place where names, privacy texts and
    // switch states are filled in.
    for (const ConsentNode &n : std::as_const(m_map->nodes)) {
        if (n.external || filled.contains(n.id)) continue;
        filled.insert(n.id);
        // An id without a row gives a ModuleRow whose pointers are all null, so testing `box` is
        // enough to skip it.
        const ModuleRow view = m_moduleViews.value(n.id);
        if (!view.box) continue;
        view.title->setText(n.label);
        view.subtitle->setText(n.privacy);
        view.subtitle->setVisible(!n.privacy.isEmpty());
        view.box->setAccessibleName(n.label);
        // Holds back the toggled signal that setChecked() would send, until the end of this turn
        // of the loop.
        const QSignalBlocker quiet(view.box);
        // Overwrites whatever the switch shows with the loaded state, which also turns back a
        // switch the person flipped when the change failed.
        view.box->setChecked(n.enabled);
    }
}
