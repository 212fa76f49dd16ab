/*
 * Hands a fixed menu to the TilePage base once, at construction: each entry is an icon name, a
 * title, a subtitle and the address of a function in bequora_screens. The class adds no state and
 * no handlers, so everything after construction is the base's work.
 */
#include "tools/screens/intel_hub_screen.h"

#include "story/screens/bequora_screens.h"

namespace {

// The functions are passed by address and not called here, so building the menu makes no tool
// screen.
QList<TileEntry> toolTiles() {
    return {
        {QStringLiteral("chat_bubble_outline"), QStringLiteral("Ask me something"),
         QStringLiteral("A question chosen for you, at your pace"), &bequora_screens::toolsPrompt},
        {QStringLiteral("verified"), QStringLiteral("What family can ask"),
         QStringLiteral("Answers quoted from your record, with how strong each source is"),
         &bequora_screens::toolsAnswers},
        {QStringLiteral("hub"), QStringLiteral("Connections"), QStringLiteral("Stories that seem to belong together"),
         &bequora_screens::toolsConnections},
        {QStringLiteral("edit_note"), QStringLiteral("Eulogy & tribute builder"),
         QStringLiteral("Write in your own words, with quotes from the record"), &bequora_screens::composeList},
        {QStringLiteral("account_tree"), QStringLiteral("Where your data may go"),
         QStringLiteral("Consent map and the log of every decision"), &bequora_screens::consentMap},
        {QStringLiteral("record_voice_over"), QStringLiteral("Interactive persona"),
         QStringLiteral("Optional, and only with your signed consent"), &bequora_screens::persona},
    };
}

} // namespace

IntelHubScreen::IntelHubScreen(QWidget *parent)
    : TilePage(QStringLiteral("Bequora tools"), toolTiles(), {.cards = true, .accentIcons = true}, parent) {
    // Set in the body, as the base has to be constructed before the object can be named.
    setObjectName(QStringLiteral("intelHub"));
}
