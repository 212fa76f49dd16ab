/*
 * Builds two pages from the memories in the local store: one lists the cached memories of today's
 * date, the other groups all stored memories by place. Both turn stored entries into Memory
 * records through recordsOf, pass them through a static helper that sorts or groups them without
 * touching widgets, and then lay out the result. OnThisDayScreen does this once, in its
 * constructor, while MemoryMapScreen keeps it in build() so that its failure view can run it
 * again. In both, an empty result replaces the whole body with an empty view.
 */
#include "memories/screens/on_this_day_screen.h"

#include "core/json_read.h"
#include "core/local_storage.h"
#include "kit/empty_view.h"
#include "kit/loading_body.h"
#include "kit/widgets.h"
#include "memories/screens/memory_card.h"
#include "memories/screens/memory_detail_screen.h"
#include "platform/clock/clock.h"
#include "platform/ui/column.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

namespace {

// A fixed locale keeps month names in English whatever the system language is, in line with the
// English texts around them.
QLocale usEnglish() { return QLocale(QLocale::English, QLocale::UnitedStates); }

QString monthDay(const QDate &day) { return usEnglish().toString(day, QStringLiteral("MMMM d")); }

// The stored memories as records; one that cannot be read is left out.
QList<Memory> recordsOf(const JsonBodyList &stored) {
    // The try sits inside the loop, so an entry that throws costs only itself. The store's order
    // is kept, and both the sort by time and the grouping by place fall back on it for ties. The
    // store is read before this is called, so a failure of that read goes to the caller instead.
    QList<Memory> out;
    for (const JsonBodyValue &v : stored.values()) {
        try {
            out << Memory::fromJson(orderedObjectOf(v));
        } catch (const std::exception &) {
            // A damaged entry is not shown; the others are.
        }
    }
    return out;
}

QWidget *centredEmpty(const QString &icon, const QString &title, const QString &text) {
    return new EmptyView(icon, title, text);
}

// A page's scrolling column: the widget and its layout.
QVBoxLayout *pageColumn(QWidget *&column) {
    // The caller needs both objects, the layout to fill and the widget to hand to scrollingColumn,
    // so the widget comes back through the reference. It starts without a parent and has to be
    // placed by the caller.
    column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);
    return box;
}

// A card in the primary-container colour with a row inside (16 around).
QHBoxLayout *containerCard(const QString &name, QWidget *parent, QVBoxLayout *into) {
    auto *card = new Card(CardKind::Filled, parent);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::current().primaryContainer.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    into->addWidget(card);
    return row;
}

} // namespace

// ---- OnThisDayScreen

QList<Memory> OnThisDayScreen::memoriesOn() {
    QList<Memory> memories = recordsOf(LocalStorage::getOnThisDayMemories());
    // A stable sort leaves memories with the same creation time in the order the store gave them.
    std::stable_sort(memories.begin(), memories.end(),
                     [](const Memory &a, const Memory &b) { return a.createdAt < b.createdAt; });
    return memories;
}

QString OnThisDayScreen::agoText(const Memory &memory, const QDate &today) {
    // Subtracting the years alone is enough because the selection already matches month and day. A
    // memory of December 13, 2022 seen on December 13, 2024 gives 2024 - 2022 = 2, "2 years ago";
    // a difference of exactly 1 takes the singular.
    const int years = today.year() - memoryDay(memory.createdAt).year();
    return QString::number(years) + (years == 1 ? QStringLiteral(" year ago") : QStringLiteral(" years ago"));
}

QString OnThisDayScreen::headerText(qsizetype count, const QDate &today) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" memory") : QStringLiteral(" memories")) +
           QStringLiteral(" from previous years on ") + monthDay(today);
}

OnThisDayScreen::OnThisDayScreen(QWidget *parent) : Page(QString(), parent) {
    // The same today as the selection's.
    const QDate today = platform::Clock::instance().now().toLocalTime().date();
    // The title needs the date, so it is set here and the base class starts with an empty one. The
    // title, the header and each age use this one date and so agree with each other even if
    // midnight passes while the page is built.
    setTitle(QStringLiteral("On This Day - ") + monthDay(today));
    m_memories = memoriesOn();
    if (m_memories.isEmpty()) {
        m_empty = centredEmpty(QStringLiteral("calendar_today"), QStringLiteral("No memories on this day yet"),
                               QStringLiteral("Keep journaling! Next year you'll see today's memories here."));
        setBody(m_empty);
        return;
    }
    const ColorScheme &c = Theme::current();
    QWidget *column = nullptr;
    QVBoxLayout *box = pageColumn(column);
    QHBoxLayout *headerRow = containerCard(QStringLiteral("onThisDayHeader"), column, box);
    headerRow->addWidget(new IconLabel(QStringLiteral("auto_awesome"), 24, c.onPrimaryContainer));
    auto *headerText = plainLabel(OnThisDayScreen::headerText(m_memories.size(), today));
    headerText->setObjectName(QStringLiteral("onThisDayHeaderText"));
    headerRow->addWidget(headerText, 1);
    // The const view stops the loop from detaching the shared list, which would copy it.
    for (const Memory &memory : std::as_const(m_memories)) {
        auto *ago = new QLabel(agoText(memory, today), column);
        ago->setObjectName(QStringLiteral("yearsAgo"));
        setTextStyle(ago, TextStyle::LabelSmall, true);
        setTextTone(ago, TextTone::Primary);
        box->addWidget(ago);
        auto *card = new MemoryCard(memory, column);
        // The handler captures its own copy of the memory, since the loop's reference is gone by
        // the time of a tap. Nothing is done with the detail page's result, so this list stays as
        // it was built.
        connect(card, &MemoryCard::tapped, this,
                [this, memory] { m_state.after(push(this, new MemoryDetailScreen(memory)), [](const QVariant &) {}); });
        box->addWidget(card);
    }
    // The stretch takes the spare height, so a short list stays at the top.
    box->addStretch(1);
    setBody(scrollingColumn(column));
}

// ---- MemoryMapScreen

MemoryMapScreen::Places MemoryMapScreen::group(const QList<Memory> &memories) {
    // For the places "Rome", "Paris", "", "Paris" this counts 3 tagged and 1 untagged, and returns
    // Paris with two memories before Rome with one. Tagged and untagged together always equal the
    // number of memories passed in.
    Places out;
    for (const Memory &memory : memories) {
        // The optional is tested first, because the text may only be reached through it when it
        // holds a value.
        if (!memory.location || memory.location->isEmpty()) {
            ++out.untagged;
            continue;
        }
        ++out.tagged;
        // The linear search keeps the places in the order they first appear, which the stable sort
        // below needs for its ties; a hash would lose that order.
        auto it = std::find_if(out.places.begin(), out.places.end(),
                               [&](const auto &place) { return place.first == *memory.location; });
        if (it == out.places.end()) out.places.append({*memory.location, {memory}});
        else it->second.append(memory);
    }
    // Most memories first; places of the same size keep their first appearance's order.
    std::stable_sort(out.places.begin(), out.places.end(),
                     [](const auto &a, const auto &b) { return a.second.size() > b.second.size(); });
    return out;
}

QString MemoryMapScreen::spansText(qsizetype places) {
    return QStringLiteral("Your story spans ") + QString::number(places) +
           (places == 1 ? QStringLiteral(" place") : QStringLiteral(" places"));
}

// Only an absent text falls back to the type. A text shorter than the limit is returned whole, and
// a longer one is cut without an ellipsis.
QString MemoryMapScreen::lineTitle(const Memory &memory) {
    if (!memory.contentText) return memory.type;
    return memory.contentText->left(60);
}

QString MemoryMapScreen::dateText(const QDateTime &time) {
    // Converting to local time has to come before taking the date, or the day could be off. At
    // UTC+1, 23:30 UTC on March 5 is shown as March 6.
    return usEnglish().toString(time.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

MemoryMapScreen::MemoryMapScreen(QWidget *parent) : Page(QStringLiteral("Memory Map"), parent) { build(); }

void MemoryMapScreen::build() {
    // A retry runs this again on the same page, so the results and view pointers of the earlier
    // run are cleared first; otherwise failureView() would still report a failure after a
    // successful retry.
    m_places = {};
    m_empty = nullptr;
    m_failure = nullptr;
    try {
        m_places = group(recordsOf(LocalStorage::getMemories()));
    } catch (...) {
        // A list that cannot be read is shown as the failure it is, never as no places.
        m_failure = new LoadingBody(new QWidget, [this] { build(); });
        // The exception is passed on as a pointer, which can only be taken while the handler is
        // running. The body given to the view is an empty widget, because there is no content to
        // show yet.
        m_failure->setState(false, std::current_exception());
        setBody(m_failure);
        return;
    }
    // This tests the places and not the memories, so a store full of untagged memories also ends
    // here, without the statistics.
    if (m_places.places.isEmpty()) {
        m_empty = centredEmpty(QStringLiteral("map"), QStringLiteral("No location-tagged memories yet"),
                               QStringLiteral("Add a location when creating memories to see them on your map."));
        setBody(m_empty);
        return;
    }
    const ColorScheme &c = Theme::current();
    QWidget *column = nullptr;
    QVBoxLayout *box = pageColumn(column);
    QHBoxLayout *statsRow = containerCard(QStringLiteral("mapStats"), column, box);
    // The lambda captures by reference, which holds because it is only called within this
    // function. Equal stretch gives the cells equal shares of the row.
    auto addStat = [&](const QString &value, const QString &label, const QString &icon) {
        auto *cell = new QWidget;
        cell->setObjectName(QStringLiteral("mapStat"));
        auto *cellBox = new QVBoxLayout(cell);
        cellBox->setContentsMargins(0, 0, 0, 0);
        cellBox->addWidget(new IconLabel(icon, 24, c.primary, cell), 0, Qt::AlignHCenter);
        auto *v = new QLabel(value, cell);
        v->setObjectName(QStringLiteral("mapStatValue"));
        setTextStyle(v, TextStyle::TitleLarge, true);
        v->setStyleSheet(QStringLiteral("color: %1;").arg(c.onPrimaryContainer.name()));
        cellBox->addWidget(v, 0, Qt::AlignHCenter);
        auto *l = new QLabel(label, cell);
        l->setObjectName(QStringLiteral("mapStatLabel"));
        setTextStyle(l, TextStyle::LabelSmall);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(c.onPrimaryContainer.name()));
        cellBox->addWidget(l, 0, Qt::AlignHCenter);
        statsRow->addWidget(cell, 1);
    };
    addStat(QString::number(m_places.places.size()), QStringLiteral("Places"), QStringLiteral("place"));
    addStat(QString::number(m_places.tagged), QStringLiteral("Tagged"), QStringLiteral("location_on"));
    addStat(QString::number(m_places.untagged), QStringLiteral("Untagged"), QStringLiteral("location_off"));

    auto *spans = new QLabel(spansText(m_places.places.size()), column);
    spans->setObjectName(QStringLiteral("spansText"));
    setTextStyle(spans, TextStyle::TitleMedium);
    box->addWidget(spans);

    for (const auto &[place, memories] : std::as_const(m_places.places)) {
        auto *card = new Card(CardKind::Outlined, column);
        card->setObjectName(QStringLiteral("placeCard"));
        auto *cardBox = new QVBoxLayout(card);
        cardBox->setContentsMargins(4, 4, 4, 4);
        auto *head = new ListTile(QStringLiteral("place"), place,
                                  QString::number(memories.size()) +
                                      (memories.size() == 1 ? QStringLiteral(" memory") : QStringLiteral(" memories")),
                                  card);
        head->setObjectName(QStringLiteral("placeHeader"));
        cardBox->addWidget(head);
        auto *list = new QWidget(card);
        list->setObjectName(QStringLiteral("placeMemories"));
        auto *listBox = new QVBoxLayout(list);
        listBox->setContentsMargins(16, 0, 0, 0);
        listBox->setSpacing(0);
        for (const Memory &memory : memories) {
            auto *row =
                new ListTile(MemoryCard::typeIcon(memory.type), lineTitle(memory), dateText(memory.createdAt), list);
            row->setObjectName(QStringLiteral("placeMemory"));
            // As on the other page, the memory is captured by value because the row outlives the
            // loop.
            connect(row, &ListTile::clicked, this, [this, memory] {
                m_state.after(push(this, new MemoryDetailScreen(memory)), [](const QVariant &) {});
            });
            listBox->addWidget(row);
        }
        list->hide(); // collapsed until its place is opened
        // The list's own visibility is the only record of open or closed, so places open and close
        // independently. With the list as context object, the connection ends when the list is
        // destroyed.
        connect(head, &ListTile::clicked, list, [list] { list->setVisible(!list->isVisible()); });
        cardBox->addWidget(list);
        box->addWidget(card);
    }
    box->addStretch(1);
    setBody(scrollingColumn(column));
}
