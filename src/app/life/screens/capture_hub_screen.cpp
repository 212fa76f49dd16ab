/*
 * Fills a tile page from one fixed table in which an entry pairs an icon name, a title and a
 * subtitle with the address of a function that makes the screen. The constructor hands the table
 * to TilePage and adds only an object name.
 */
#include "life/screens/capture_hub_screen.h"

#include "story/screens/bequora_screens.h"

namespace {

// The functions are stored here, not called, so building the hub creates none of the screens.
QList<TileEntry> captureTiles() {
    return {
        {QStringLiteral("timeline"), QStringLiteral("Life timeline"),
         QStringLiteral("Every dated moment from your stories"), &bequora_screens::timeline},
        {QStringLiteral("donut_large"), QStringLiteral("What's told, what's missing"),
         QStringLiteral("Years and chapters still empty, and where to start next"), &bequora_screens::coverage},
        {QStringLiteral("help_outline"), QStringLiteral("Getting the order right"),
         QStringLiteral("Gentle questions where stories don't line up"), &bequora_screens::reconcile},
        {QStringLiteral("move_to_inbox"), QStringLiteral("Bring in your records"),
         QStringLiteral("Google, Facebook, Instagram, photos, journals, family tree"), &bequora_screens::imports},
        {QStringLiteral("record_voice_over"), QStringLiteral("Your voice"),
         QStringLiteral("So a helper's words are never mixed into yours"), &bequora_screens::voiceEnroll},
        {QStringLiteral("phone_in_talk"), QStringLiteral("Interviews by phone"),
         QStringLiteral("For someone who would rather just talk on the phone"), &bequora_screens::phone},
    };
}

} // namespace

// captureTiles() is a free function, so it can run before the base class is constructed.
CaptureHubScreen::CaptureHubScreen(QWidget *parent)
    : TilePage(QStringLiteral("Your life, in order"), captureTiles(), {.cards = true}, parent) {
    setObjectName(QStringLiteral("captureHub"));
}
