#pragma once
// FamilyActivityFeed ("Family Activity"): a read-only list of recent family activity,
// newest first, made from the cached memories and the stored family list when the page
// is built (family_activity::itemsOf); it has no refresh of its own, and a new page
// shows what changed meanwhile. A stored list that cannot be read shows the failure
// with "Try again", which reads both stores again. The rows are the kit's list, so that a long history
// costs no widget per row.

#include "memories/family_activity.h"
#include "platform/ui/page.h"

#include <QList>

class EmptyView;
class LoadingBody;
class RowList;
struct ListRow;

class FamilyActivityFeed : public platform::ui::Page {
    Q_OBJECT
public:
    explicit FamilyActivityFeed(QWidget *parent = nullptr);

    // The row of `item`, its time told against `now`.
    static ListRow rowOf(const family_activity::Item &item, const QDateTime &now);

    const QList<family_activity::Item> &items() const { return m_items; }
    RowList *list() const { return m_list; }               // null when there is no activity
    EmptyView *emptyView() const { return m_empty; }       // null when there is
    LoadingBody *failureView() const { return m_failure; } // null unless a store could not be read

private:
    void build();

    QList<family_activity::Item> m_items;
    RowList *m_list = nullptr;
    EmptyView *m_empty = nullptr;
    LoadingBody *m_failure = nullptr;
};
