/*
 * Builds the page body from two local stores in one pass. The constructor calls build(), which
 * reads the memories and the family list, turns them into items and ends in one of three bodies:
 * the failure, the empty view or the list of rows. The retry of the failure runs the same build()
 * again, so a later success puts another body in its place. The look of a row is settled in
 * rowOf(), which needs nothing of the page's state.
 */
#include "memories/screens/family_activity_feed.h"

#include "core/local_storage.h"
#include "kit/empty_view.h"
#include "kit/loading_body.h"
#include "kit/row_list.h"
#include "platform/ui/column.h"
#include "platform/ui/theme.h"

#include <QVBoxLayout>

using namespace platform::ui;

namespace {

constexpr int kFeedMargin = 12;

// The member case leaves the switch for the last return, which also serves a value outside the
// enumerators; without a default label a compiler can warn when a new kind is not handled.
QString iconOf(family_activity::Kind kind) {
    switch (kind) {
    case family_activity::Kind::mention:
        return QStringLiteral("person");
    case family_activity::Kind::interview:
        return QStringLiteral("record_voice_over");
    case family_activity::Kind::familyMemory:
        return QStringLiteral("auto_stories");
    case family_activity::Kind::member:
        break;
    }
    return QStringLiteral("person_add");
}

QColor colourOf(family_activity::Kind kind) {
    switch (kind) {
    case family_activity::Kind::mention:
        return QColor(0x21, 0x96, 0xF3); // blue
    case family_activity::Kind::interview:
    case family_activity::Kind::familyMemory:
        return Theme::current().primary;
    case family_activity::Kind::member:
        break;
    }
    return QColor(0x00, 0x96, 0x88); // teal
}

} // namespace

ListRow FamilyActivityFeed::rowOf(const family_activity::Item &item, const QDateTime &now) {
    return ListRow{.kind = ListRow::Kind::Card,
                   .tappable = false,
                   .icon = iconOf(item.kind),
                   .iconColor = colourOf(item.kind),
                   .title = item.title,
                   .subtitle = item.detail,
                   .subtitleLines = 2,
                   .chip = family_activity::timeAgo(item.time, now),
                   .chipColor = Theme::current().onSurfaceVariant,
                   .name = QStringLiteral("activityRow")};
}

FamilyActivityFeed::FamilyActivityFeed(QWidget *parent) : Page(QStringLiteral("Family Activity"), parent) { build(); }

void FamilyActivityFeed::build() {
    // Cleared before reading, so that after a retry only the pointer of the body now set is
    // non-null, and a read that throws leaves no old items behind.
    m_list = nullptr;
    m_empty = nullptr;
    m_failure = nullptr;
    m_items.clear();
    // One moment serves the whole build, so that the item list and the age on each row are
    // reckoned from the same time.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        m_items =
            family_activity::itemsOf(LocalStorage::getMemories().toArray(), LocalStorage::getFamilyMembers(), now);
    } catch (...) {
        // A list that cannot be read is shown as the failure it is, never as no activity.
        m_failure = new LoadingBody(new QWidget, [this] { build(); });
        m_failure->setState(false, std::current_exception());
        setBody(m_failure);
        return;
    }
    if (m_items.isEmpty()) {
        m_empty = new EmptyView(QStringLiteral("family_restroom"), QStringLiteral("No family activity yet"),
                                QStringLiteral("Add family members and write memories about them to see activity "
                                               "here."));
        setBody(m_empty);
        return;
    }
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(kFeedMargin, kFeedMargin, kFeedMargin, kFeedMargin);
    m_list = new RowList(column);
    m_list->setObjectName(QStringLiteral("familyActivityList"));
    QList<ListRow> rows;
    rows.reserve(m_items.size());
    // Rows keep the order of m_items: row i shows item i.
    for (const family_activity::Item &item : std::as_const(m_items)) rows << rowOf(item, now);
    m_list->setRows(std::move(rows));
    box->addWidget(m_list);
    box->addStretch(1);
    setBody(scrollingColumn(column));
}
