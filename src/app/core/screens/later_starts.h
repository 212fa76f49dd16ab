#pragma once
// What the open window does for a later start on the same data (core/running_window.h):
// it comes forward as a desktop brings a window forward (shown again in the state it
// had when it was minimised, on top, and given the keyboard with the desktop's token
// that start handed on, platform/device/window_activation.h), and when that start was
// asked for the other product, which cannot run on the same data at once, it says so in
// a snack bar: which product is open, and that the other can be started once it is closed. That
// bar is about the window (platform/ui/snack_bar.h, SnackBar::aboutWindow): it shows at
// once, the bar it finds on screen (a tab's tip, a screen's notice) coming back after
// it, and stays its 8 s whatever the pages clear of their own bars meanwhile (a new
// tab's tip, the sign-in page). Starts in a row (a launcher clicked again and again)
// say it once: each start while it shows gives it its 8 s again, so that it goes 8 s
// after the last one and the screen's bar comes back then, not after one bar per start.
//
//     answerLaterStarts(rootview::hostWindow(), LocalStorage::defaultFolder());

#include "core/product_config.h"
#include "core/running_window.h"

#include <QString>

class QWidget;

// Listens for later starts on `dataFolder` and brings `window` forward for each (see
// above) until the application's last window closes or it is about to quit: a run that
// is ending no longer answers, and a start that meets it waits for the store.
void answerLaterStarts(QWidget *window, const QString &dataFolder);

// `window` forward for `request` (see above).
void bringForward(QWidget *window, const WindowRequest &request);

// What the window says when the product `open` has it and `asked` was started:
// "Bequora — Calmera is open. Kestrune can be started once you close it."
QString otherProductWaitsText(Product open, Product asked);
