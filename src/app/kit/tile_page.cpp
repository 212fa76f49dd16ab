/*
 * Turns a list of entries into tiles in a vertical layout and connects the enabled ones that have
 * a screen to a callback. A screen is built at the tap, not with the page, and the callback
 * decides where it goes: the page's own pushes it. No list of tiles is kept, so a lookup by title
 * searches the live widgets.
 */
#include "kit/tile_page.h"

#include "kit/widgets.h"
#include "platform/ui/column.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QVBoxLayout>

using namespace platform::ui;

void addTiles(QVBoxLayout *column, const QList<TileEntry> &entries, const TileLook &look,
              const std::function<void(QWidget *)> &open) {
    const ColorScheme &c = Theme::current();
    // Null while the column is not installed on a widget; the tiles then get their parent when it
    // is.
    QWidget *owner = column->parentWidget();
    for (const TileEntry &entry : entries) {
        if (entry.startsGroup) column->addWidget(makeDivider());
        QWidget *card = nullptr;
        if (look.cards) card = new Card(CardKind::Elevated, owner);
        auto *tile = new ListTile(entry.icon, entry.title, entry.subtitle, card ? card : owner);
        tile->setChevron(true);
        if (!entry.enabled) tile->setIconColor(c.outline);
        else if (look.accentIcons) tile->setIconColor(c.primary);
        tile->setTappable(entry.enabled);
        // Both functions are captured by copy, since the tap comes long after the entries and
        // `open` may be gone.
        if (entry.enabled && entry.screen)
            QObject::connect(tile, &ListTile::clicked, tile, [open, screen = entry.screen] { open(screen()); });
        if (card) {
            auto *box = new QVBoxLayout(card);
            box->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
            box->addWidget(tile);
            column->addWidget(card);
        } else {
            column->addWidget(tile);
        }
    }
}

ListTile *findTile(const QWidget *root, const QString &title) {
    // Visibility is judged relative to `root`, which need not be on screen itself. Tiles that
    // clearLayout has hidden but not yet deleted are passed over, and of equal titles the first
    // found wins.
    for (ListTile *tile : root->findChildren<ListTile *>())
        if (tile->isVisibleTo(root) && tile->titleLabel()->text() == title) return tile;
    return nullptr;
}

TilePage::TilePage(const QString &title, const QList<TileEntry> &entries, const TileLook &look, QWidget *parent)
    : Page(title, parent) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);
    addTiles(column, entries, look, [this](QWidget *screen) {
        // Nothing follows when the pushed screen closes: the page has nothing to reload.
        auto task = push(this, screen);
        Q_UNUSED(task);
    });
    column->addStretch(1);
    setBody(scrollingColumn(content));
}

ListTile *TilePage::tile(const QString &title) const { return findTile(this, title); }
