/*
 * Builds two pages, one listing the person's own messages and one listing messages released to
 * them, plus the chip that shows a status. Each page fetches its JSON records through the API
 * provider into m_items, and refreshContent() turns those records into rows one for one. A tapped
 * row comes back as an index, which leads to the record at the same place in m_items, so rows and
 * records must keep the same order. The views have to exist before the first load starts, since
 * refreshing writes straight into them.
 */
#include "messages/screens/messages_screen.h"

#include "kit/row_list.h"
#include "kit/widgets.h"
#include "messages/screens/message_editor_screen.h"
#include "platform/device/url_launcher.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kMessagesEmptyTitle = QStringLiteral("Say what matters");
const QString kMessagesEmptyText = QStringLiteral(
    "Write or record something for one person \u2014 a lesson, an apology, a blessing \u2014 and choose when they "
    "receive it: after you are gone, on a date, at an age, or on a day like their wedding.");
const QString kClosingNote =
    QStringLiteral("Sealed messages can still be changed or revoked until they are delivered.");
const QString kInboxEmptyTitle = QStringLiteral("Nothing yet");
const QString kInboxEmptyText =
    QStringLiteral("When someone\u2019s message to your email is released, it appears here.");

// A content view whose single child the screen replaces on each rebuild.
QVBoxLayout *contentBox(QWidget *view) {
    // Passing the view to the constructor installs the layout there, so widgets added later become
    // the view's children and are deleted with it.
    auto *box = new QVBoxLayout(view);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    return box;
}

// The rows' record, by its place among them.
template <typename Items>
const QJsonObject *itemAt(const Items &items, int row) {
    // With three items, rows 0 to 2 give a record, while -1 and 3 give null. The pointer leads
    // into the list itself, so use it at once: a load that replaces the list leaves it dangling.
    return row >= 0 && row < items.size() ? &items.at(row) : nullptr;
}

} // namespace

// ---- StatusChip

StatusChip::StatusChip(const std::optional<QString> &status, QWidget *parent)
    : QLabel(labelFor(status), parent), m_color(colorFor(status)) {
    // The style sheet below selects by this name, so the two must change together.
    setObjectName(QStringLiteral("statusChip"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // One arg() call fills both %1 places, text and border. HexArgb writes alpha first, so the
    // opaque green becomes #ff4caf50. The colour is fixed at construction; a changed status or
    // theme needs a new chip.
    setStyleSheet(QStringLiteral("QLabel#statusChip { color: %1; border: 1px solid %1; border-radius: 8px;"
                                 " padding: 2px 8px; font-size: 12px; background: transparent; }")
                      .arg(m_color.name(QColor::HexArgb)));
}

// An empty optional compares unequal to each literal, so no separate check is needed before
// falling through to "Draft". The match is exact: "Sealed" with a capital would also end as
// "Draft".
QString StatusChip::labelFor(const std::optional<QString> &status) {
    if (status == QStringLiteral("sealed")) return QStringLiteral("Sealed");
    if (status == QStringLiteral("delivered")) return QStringLiteral("Delivered");
    if (status == QStringLiteral("revoked")) return QStringLiteral("Revoked");
    return QStringLiteral("Draft");
}

// Keep these cases in step with labelFor(), or a label will appear in another status's colour. The
// message rows call both functions directly, without creating a chip.
QColor StatusChip::colorFor(const std::optional<QString> &status) {
    const ColorScheme &c = Theme::current();
    if (status == QStringLiteral("sealed")) return c.primary;
    if (status == QStringLiteral("delivered")) return QColor(0x4C, 0xAF, 0x50); // green
    if (status == QStringLiteral("revoked")) return c.error;
    return c.outline;
}

// ---- MessagesScreen

MessagesScreen::MessagesScreen(QWidget *parent) : LoadingPage(QStringLiteral("Messages"), parent) {
    // Both views stay in the layout for good and refreshContent() shows one of them. It
    // dereferences m_empty, m_listView and m_rows, and buildList() sets the last, so all of this
    // comes before load().
    auto *content = new QWidget;
    m_content = contentBox(content);
    m_empty = new BequoraEmpty(QStringLiteral("mail_lock"), kMessagesEmptyTitle, kMessagesEmptyText);
    m_content->addWidget(m_empty);
    m_content->addWidget(m_listView = buildList());
    setContent(content, [this] { return load(); });

    m_newMessage = new FloatingButton(QStringLiteral("New message"), QStringLiteral("edit"), this);
    m_newMessage->setObjectName(QStringLiteral("newMessageButton"));
    connect(m_newMessage, &QPushButton::clicked, this, [this] { edit(); });

    load();
}

MessagesScreen::~MessagesScreen() = default;

QCoro::Task<bool> MessagesScreen::load() {
    // The answer replaces m_items whole; nothing is merged with the earlier list.
    return m_state.load(
        bequoraApiProvider, [](BequoraApi &api) { return api.messages(); },
        [this](QList<QJsonObject> items) { m_items = std::move(items); });
}

QCoro::Task<void> MessagesScreen::edit() {
    // An empty optional is what tells the editor that there is no existing message.
    std::optional<QString> none;
    co_await openEditor(std::move(none));
}

// The record is taken by value, so it does not depend on m_items, which a load may replace while
// the editor is open.
QCoro::Task<void> MessagesScreen::edit(QJsonObject message) {
    std::optional<QString> id = message.value(QStringLiteral("id")).toString();
    co_await openEditor(std::move(id));
}

// Both edit() overloads end here and await the task it returns. The load started in the callback
// is not part of that task, so edit() can finish before the new list has arrived.
QCoro::Task<void> MessagesScreen::openEditor(std::optional<QString> id) {
    // The list reloads however the editor closes; the reload shows its own outcome.
    return m_state.after(platform::ui::push(this, new MessageEditorScreen(std::move(id))),
                         [this](const QVariant &) { load(); });
}

void MessagesScreen::refreshContent() {
    m_empty->setVisible(m_items.isEmpty());
    m_listView->setVisible(!m_items.isEmpty());
    // Rows are rebuilt from scratch in the order of m_items. Skipping or sorting records here
    // would make a tap open the wrong message.
    QList<ListRow> rows;
    rows.reserve(m_items.size());
    for (const QJsonObject &message : m_items) {
        const std::optional<QString> status = optionalTextOf(message, QStringLiteral("status"));
        // Designated initializers must follow the order in which ListRow declares its fields. A
        // recipient "Sam" with the summary "At age 30" gives the subtitle "For Sam · At age 30".
        rows << ListRow{.title = textOf(message, QStringLiteral("title")),
                        .padding = {Spacing::page, Spacing::group, Spacing::group, Spacing::group},
                        .subtitle = QStringLiteral("For ") + textOf(message, QStringLiteral("recipient_name")) +
                                    QStringLiteral(" \u00b7 ") + textOf(message, QStringLiteral("trigger_summary")),
                        .chip = StatusChip::labelFor(status),
                        .chipColor = StatusChip::colorFor(status),
                        .name = QStringLiteral("messageCard"),
                        .key = textOf(message, QStringLiteral("id"))};
    }
    m_rows->setRows(std::move(rows));
}

QWidget *MessagesScreen::buildList() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    // The larger bottom margin lets the closing note scroll clear of the floating button; the
    // inbox has no such button and uses 16 all round.
    box->setContentsMargins(16, 16, 16, Spacing::underFloatingButton);
    box->setSpacing(8);
    m_rows = new RowList(column);
    connect(m_rows, &RowList::rowActivated, this, [this](int row) {
        if (const QJsonObject *message = itemAt(m_items, row)) edit(*message);
    });
    box->addWidget(m_rows);
    box->addSpacing(8);
    auto *note = plainLabel(kClosingNote, column);
    note->setAlignment(Qt::AlignCenter);
    setTextStyle(note, TextStyle::BodySmall);
    setTextTone(note, TextTone::Secondary);
    box->addWidget(note);
    // The stretch takes the spare height, so a short list stays at the top.
    box->addStretch(1);
    return scrollingColumn(column);
}

// ---- InboxScreen

InboxScreen::InboxScreen(QWidget *parent) : LoadingPage(QStringLiteral("Messages left for me"), parent) {
    auto *content = new QWidget;
    m_content = contentBox(content);
    m_empty = new BequoraEmpty(QStringLiteral("inbox"), kInboxEmptyTitle, kInboxEmptyText);
    m_content->addWidget(m_empty);
    m_content->addWidget(m_listView = buildList());
    setContent(content, [this] { return load(); });
    load();
}

InboxScreen::~InboxScreen() = default;

QCoro::Task<bool> InboxScreen::load() {
    return m_state.load(
        bequoraApiProvider, [](BequoraApi &api) { return api.inbox(); },
        [this](QList<QJsonObject> items) { m_items = std::move(items); });
}

QUrl InboxScreen::addressOf(const QJsonObject &entry) {
    // A null or a number in "open_url" ends like a missing one: the default QUrl is not valid, and
    // open() stops on that.
    const QJsonValue openUrl = entry.value(QStringLiteral("open_url"));
    if (!openUrl.isString()) return QUrl();
    return apiUrl(openUrl.toString());
}

void InboxScreen::open(const QJsonObject &entry) {
    const QUrl address = addressOf(entry);
    if (!address.isValid()) return;       // a missing or foreign address opens nothing
    platform::device::launchUrl(address); // the outcome is not checked; nothing reloads
}

void InboxScreen::refreshContent() {
    m_empty->setVisible(m_items.isEmpty());
    m_listView->setVisible(!m_items.isEmpty());
    const ColorScheme &c = Theme::current();
    QList<ListRow> rows;
    rows.reserve(m_items.size());
    for (const QJsonObject &entry : m_items) {
        // These rows carry no key or chip. An entry is found again by its index alone, so the
        // order of m_items matters here too.
        rows << ListRow{.kind = ListRow::Kind::FilledCard,
                        .icon = QStringLiteral("mark_email_unread"),
                        .iconColor = c.primary,
                        .title = textOf(entry, QStringLiteral("title")),
                        .subtitle = QStringLiteral("From ") + textOf(entry, QStringLiteral("from_name")) +
                                    QStringLiteral(" \u00b7 ") +
                                    friendlyDate(entry.value(QStringLiteral("delivered_at"))),
                        .trailing = QStringLiteral("open_in_new"),
                        .name = QStringLiteral("inboxEntry")};
    }
    m_rows->setRows(std::move(rows));
}

QWidget *InboxScreen::buildList() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(8);
    m_rows = new RowList(column);
    connect(m_rows, &RowList::rowActivated, this, [this](int row) {
        if (const QJsonObject *entry = itemAt(m_items, row)) open(*entry);
    });
    box->addWidget(m_rows);
    box->addStretch(1);
    return scrollingColumn(column);
}
