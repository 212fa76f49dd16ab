#pragma once
// The memories product's first tab ("My Memories"): the memory list of memoryListProvider
// as cards, newest first as the list holds them, in the kit's RowList (a description
// per memory, only the rows on screen painted), so a feed of thousands stays light. A
// memory kept on this device only (the service has not got it) is marked so: a
// cloud-off icon and "On this device only" on its card.
//
//  - Above the cards, a header of at most two cards: the writing streak (only above 0;
//    opens MoodAnalyticsScreen) and the count of memories made on today's month and day
//    in earlier years (only above 0; opens OnThisDayScreen). Both are read from the local
//    store each time the list is drawn.
//  - The app bar's search icon turns the title into a search field ("Search memories...");
//    Enter searches the local copy with the trimmed text (nothing for blank text); the
//    close icon empties the field and leaves the result shown until the next refresh.
//  - The filter menu ("All", "Text", "Voice", "Photo", "Video", "Document") sets the type
//    and reloads the list of that type; pull to refresh reloads with the type set.
//  - A card opens MemoryDetailScreen; "Memory" (and "Create First Memory" on the empty
//    view) opens NewMemoryScreen and reloads all types when it saved.
//  - While the list loads for the first time: a spinner. A list that failed (the local
//    copy could not be read) or is empty: the empty view.

#include "kit/loading_page.h"
#include "kit/row_list.h"
#include "memories/memory.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class CardButton;

class MemoryFeedScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit MemoryFeedScreen(QWidget *parent = nullptr);
    ~MemoryFeedScreen() override;

    // A memory's row in the feed: its type's icon, the type in upper case with the
    // mood's emoji, the time as a chip, then its text (three lines at most), place and
    // tags.
    static ListRow rowOf(const Memory &memory);
    // The mark of a memory the service has not got.
    static inline const QString kUnsyncedText = QStringLiteral("On this device only");

    // The filter menu's entries in order, with the type each sets (none: "All").
    static QList<std::pair<QString, std::optional<QString>>> filterEntries();

    const QList<Memory> &memories() const { return m_memories; }
    bool isSearching() const { return m_searching; }
    std::optional<QString> typeFilter() const { return m_filter; }

    RowList *rows() const { return m_rows; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *searchButton() const { return m_searchButton; }
    QMenu *filterMenu() const { return m_filterMenu; }
    QPushButton *newMemoryButton() const { return m_newMemory; }
    QWidget *emptyView() const { return m_empty; }
    CardButton *streakCard() const { return m_streak; }
    CardButton *onThisDayCard() const { return m_onThisDay; }

    // Switches the search field on or off (off empties it).
    void setSearching(bool on);
    // Searches the local copy with the field's trimmed text, when there is any.
    void submitSearch();
    // A filter entry: the type to show (none: all types), then the reload.
    QCoro::Task<void> chooseFilter(std::optional<QString> type);
    // Pull to refresh: the list of the type set; completes when it is shown.
    QCoro::Task<bool> refresh();
    // Opens the capture page and reloads all types when it saved.
    QCoro::Task<void> newMemory();
    // Opens a memory's page (the row's memory).
    QCoro::Task<void> open(int row);

protected:
    void rebuild() override;
    void refreshContent() override;

private:
    QWidget *buildContent();
    void buildAppBar();

    QList<Memory> m_memories;
    bool m_searching = false;
    std::optional<QString> m_filter;

    QWidget *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_header = nullptr;
    CardButton *m_streak = nullptr;
    CardButton *m_onThisDay = nullptr;
    QLabel *m_streakText = nullptr;
    QLabel *m_onThisDayText = nullptr;
    RowList *m_rows = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_searchButton = nullptr;
    QMenu *m_filterMenu = nullptr;
    QPushButton *m_newMemory = nullptr;
};
