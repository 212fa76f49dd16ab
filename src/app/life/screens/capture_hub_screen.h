#pragma once
// "Your life, in order": the entry to the life-in-order track, opened from the story
// hub's tile of the same title. A fixed list of six tiles, each pushing one screen of
// the track made without arguments:
//
//   "Life timeline"                TimelineScreen
//   "What's told, what's missing"  CoverageScreen
//   "Getting the order right"      ReconcileScreen
//   "Bring in your records"        ImportsScreen
//   "Your voice"                   VoiceEnrollScreen
//   "Interviews by phone"          PhoneScreen
//
// The hub holds no data and sends no request: every screen loads its own. It neither
// awaits nor reads what a pushed screen gives back, so returning shows it unchanged.

#include "kit/tile_page.h"

class CaptureHubScreen : public TilePage {
    Q_OBJECT
public:
    explicit CaptureHubScreen(QWidget *parent = nullptr);
};
