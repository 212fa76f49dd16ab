/*
 * Lists pairs of stories that may belong together and lets the person confirm or reject each
 * suggestion. load() replaces m_links with the service's list, optionally asking it to look for
 * new links first, and refreshContent() builds the rows anew from that list. decide() sends one
 * verdict and then loads again, so a card changes place or disappears because of what the service
 * returns, not through a local edit.
 */
#include "tools/screens/story_links_screen.h"

#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"
#include "tools/intel_api.h"
#include "tools/story_links.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace story_links {

namespace {

const QString kEmptyTitle = QStringLiteral("No connections yet");
const QString kNoPairsText = QStringLiteral(
    "As you record more stories, ones that seem to belong together will appear here for you to confirm.");

// One line for one side of a suggested pair. A side missing from the link arrives as an empty
// object, because the callers use toObject().
QLabel *storyLine(const QJsonObject &story, QWidget *parent) {
    auto *line = plainLabel(storyLabel(story), parent);
    line->setObjectName(QStringLiteral("story"));
    setTextStyle(line, TextStyle::BodyLarge);
    return line;
}

} // namespace

ConnectionsScreen::ConnectionsScreen(QWidget *parent) : LoadingPage(QStringLiteral("Connections"), parent) {
    setObjectName(QStringLiteral("storyLinks"));
    m_lookAgain =
        appBar()->addIconAction(QStringLiteral("refresh"), QStringLiteral("Look again"), [this] { load(true); });

    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_empty = new BequoraEmpty(QStringLiteral("hub"), kEmptyTitle, kNoPairsText, content);
    box->addWidget(m_empty);
    auto *column = new QWidget;
    // The layout belongs to this column widget, which refreshContent() finds again through
    // parentWidget() and uses as the parent of new rows.
    m_list = new QVBoxLayout(column);
    m_list->setContentsMargins(pageMargins());
    m_list->setSpacing(Spacing::item);
    m_listView = scrollingColumn(column);
    box->addWidget(m_listView);
    // The list starts empty and shows as it is (the empty view) once a load ended.
    m_state.showsHeldFromStart();
    setContent(content, [this] { return load(); });
    // Opening the screen also searches for new links, just as "Look again" does. It comes last
    // because drawing needs the views created above.
    load(true);
}

ConnectionsScreen::~ConnectionsScreen() = default;

// The search is awaited before the list is requested, so that its finds can be in the list. If
// either request fails, m_links keeps its earlier content.
QCoro::Task<bool> ConnectionsScreen::load(bool discover) {
    return m_state.load(
        intelApiProvider,
        [discover](IntelApi &api) -> QCoro::Task<JsonList> {
            if (discover) co_await api.discoverLinks();
            co_return co_await api.links();
        },
        [this](JsonList links) { m_links = std::move(links); });
}

// Nothing is changed locally before the service has accepted the verdict; if the request fails,
// the suggestion stays on screen.
QCoro::Task<bool> ConnectionsScreen::decide(QString id, bool confirm) {
    return m_state.run(
        intelApiProvider, [id, confirm](IntelApi &api) { return api.decideLink(id, confirm); },
        [this](const JsonMap &) { return load(); });
}

void ConnectionsScreen::refreshContent() {
    m_empty->setVisible(m_links.isEmpty());
    m_listView->setVisible(!m_links.isEmpty());
    QWidget *column = m_list->parentWidget();
    // Old rows have to go first, since everything below appends and each redraw would otherwise
    // repeat the list. The column itself stays.
    clearLayout(m_list);

    const QList<QJsonObject> suggested = withStatus(m_links, QStringLiteral("suggested"));
    if (!suggested.isEmpty())
        m_list->addWidget(sectionHeading(QStringLiteral("Do these belong together?"), {}, column));
    for (const QJsonObject &link : suggested) {
        auto *card = new Card(CardKind::Outlined, column);
        card->setObjectName(QStringLiteral("suggestedLink"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(Spacing::page, Spacing::group, Spacing::group, Spacing::item);
        inner->setSpacing(Spacing::tight);
        inner->addWidget(storyLine(link.value(QStringLiteral("a")).toObject(), card));
        inner->addWidget(new IconLabel(QStringLiteral("link"), 18, {}, card));
        inner->addWidget(storyLine(link.value(QStringLiteral("b")).toObject(), card));
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        // Copied into both button handlers, because link refers to a list that ends with this
        // function while the buttons live on.
        const QString id = idText(link.value(QStringLiteral("id")));
        auto *reject = makeButton(QStringLiteral("Not related"), ButtonKind::Text, {}, card);
        connect(reject, &QPushButton::clicked, this, [this, id] { decide(id, false); });
        actions->addWidget(reject);
        auto *confirm = makeButton(QStringLiteral("Link them"), ButtonKind::Tonal, {}, card);
        connect(confirm, &QPushButton::clicked, this, [this, id] { decide(id, true); });
        actions->addWidget(confirm);
        inner->addLayout(actions);
        m_list->addWidget(card);
    }

    // Confirmed pairs follow as plain rows without buttons. Their heading gets extra space above
    // only when suggestions precede it.
    const QList<QJsonObject> confirmed = withStatus(m_links, QStringLiteral("confirmed"));
    if (!confirmed.isEmpty())
        m_list->addWidget(
            sectionHeading(QStringLiteral("Linked"), {.above = suggested.isEmpty() ? 0 : Spacing::group}, column));
    for (const QJsonObject &link : confirmed) {
        auto *row = new QWidget(column);
        row->setObjectName(QStringLiteral("linkedPair"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
        line->setSpacing(Spacing::group);
        line->addWidget(new IconLabel(QStringLiteral("link"), 20, {}, row));
        line->addWidget(plainLabel(linkedLine(link), row), 1);
        m_list->addWidget(row);
    }
    // Takes up the spare height so that a short list stays packed at the top; it is added last on
    // each rebuild, below the new rows.
    m_list->addStretch(1);
}

} // namespace story_links
