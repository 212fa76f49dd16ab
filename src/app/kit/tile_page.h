#pragma once
// Pages of tiles as data: a hub is a list of entries (an icon, a title, a subtitle and
// the screen the tile opens), not code written per hub.
//
//     auto *hub = new TilePage(QStringLiteral("Family & memory"),
//                              {{QStringLiteral("groups"), QStringLiteral("Family quests"), {},
//                                &bequora_screens::groupActivities}});
//
// A page whose tiles are part of more content (a hub that loads what its tiles show)
// adds them to its own column with addTiles().

#include "platform/ui/page.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ListTile;
class QVBoxLayout;

// One tile of a page of tiles.
struct TileEntry {
    QString icon;     // the leading icon, by name
    QString title;    // the title, also the tile's button text
    QString subtitle; // under the title (empty: none)
    // Makes the screen the tile opens, when it is tapped.
    std::function<QWidget *()> screen;
    // A tile that is not enabled is greyed (its icon in the outline colour) and does
    // nothing when tapped.
    bool enabled = true;
    // A divider above the tile sets it and those after it apart from the tiles before.
    bool startsGroup = false;
};

// How the tiles of a page look.
struct TileLook {
    bool cards = false;       // each tile on an elevated card, Spacing::tight above and below it
    bool accentIcons = false; // the icons of enabled tiles in the primary colour
};

// Adds one tile per entry to `column`, each with a trailing chevron. A tap on an
// enabled tile makes the entry's screen and hands it to `open` (which pushes it).
void addTiles(QVBoxLayout *column, const QList<TileEntry> &entries, const TileLook &look,
              const std::function<void(QWidget *)> &open);

// The tile with this title among the tiles of `root` that show when it shows, else null.
ListTile *findTile(const QWidget *root, const QString &title);

// A page that holds only tiles, in a scrolling column with the page's margins,
// Spacing::item apart. A tap pushes the entry's screen; the page neither awaits nor
// reads what the screen gives back, and has nothing to reload when it closes.
class TilePage : public platform::ui::Page {
    Q_OBJECT
public:
    TilePage(const QString &title, const QList<TileEntry> &entries, const TileLook &look = {},
             QWidget *parent = nullptr);

    // The tile with this title, or null.
    ListTile *tile(const QString &title) const;
};
