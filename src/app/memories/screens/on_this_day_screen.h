#pragma once
// Two read-only pages over the memories kept on this device, built from the local
// store each time they are drawn; neither sends nor stores anything, and a tapped
// memory opens MemoryDetailScreen.
//  - OnThisDayScreen ("On This Day - December 13"): the memories made on today's month
//    and day in earlier years, oldest first, each headed "1 year ago", "2 years ago", ...
//  - MemoryMapScreen ("Memory Map"): the memories grouped by their exact place text
//    (no trimming, case kept), places with the most memories first; a memory without a
//    place or with an empty one counts as untagged. No map is drawn: places are listed.

#include "kit/screen_state.h"
#include "memories/memory.h"
#include "platform/ui/page.h"

#include <QDate>
#include <QList>
#include <QString>

#include <utility>

class LoadingBody;
class QLabel;

class OnThisDayScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit OnThisDayScreen(QWidget *parent = nullptr);

    // The cached memories of `today`'s month and day in other years, oldest first.
    static QList<Memory> memoriesOn();
    // "1 year ago", "2 years ago", ...
    static QString agoText(const Memory &memory, const QDate &today);
    // The header: "3 memories from previous years on December 13".
    static QString headerText(qsizetype count, const QDate &today);

    const QList<Memory> &memories() const { return m_memories; }
    QWidget *emptyView() const { return m_empty; }

private:
    QList<Memory> m_memories;
    QWidget *m_empty = nullptr;
    ScreenState m_state{this, [] {}};
};

class MemoryMapScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit MemoryMapScreen(QWidget *parent = nullptr);

    struct Places {
        QList<std::pair<QString, QList<Memory>>> places; // most memories first
        int tagged = 0;
        int untagged = 0;
    };
    // Groups `memories` (in the store's order) by place.
    static Places group(const QList<Memory> &memories);
    // "Your story spans 1 place" / "... 3 places".
    static QString spansText(qsizetype places);
    // A memory's line under its place: its first 60 characters of text, or its type.
    static QString lineTitle(const Memory &memory);
    // "Mar 5, 2024".
    static QString dateText(const QDateTime &time);

    const Places &places() const { return m_places; }
    QWidget *emptyView() const { return m_empty; }
    // The failure and "Try again" while the stored memories cannot be read, else null.
    LoadingBody *failureView() const { return m_failure; }

private:
    void build();

    Places m_places;
    QWidget *m_empty = nullptr;
    LoadingBody *m_failure = nullptr;
    ScreenState m_state{this, [] {}};
};
