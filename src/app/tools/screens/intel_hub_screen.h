#pragma once
// "Bequora tools": the menu of the product's tools, opened from the story hub's tile
// "Smart interviews & tributes". A fixed list of six cards, each pushing one tools
// screen made without arguments, in this order:
//
//   "Ask me something"          PromptScreen
//   "What family can ask"       AnswersScreen
//   "Connections"               ConnectionsScreen (the tools' story links)
//   "Eulogy & tribute builder"  ComposeListScreen
//   "Where your data may go"    ConsentMapScreen
//   "Interactive persona"       PersonaScreen
//
// The menu holds no data and sends no request: every screen loads its own. It neither
// awaits nor reads what a pushed screen gives back, so returning shows it unchanged.

#include "kit/tile_page.h"

class IntelHubScreen : public TilePage {
    Q_OBJECT
public:
    explicit IntelHubScreen(QWidget *parent = nullptr);
};
