#pragma once
// Where the application's root view lives: the host's window. run() makes a view the
// application's only root (replacing the one before) and reports the first frame.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace rootview {

// The window the host gave us, and what to call once the first view is shown.
void setHost(QWidget *window, std::function<void()> firstFrame);
QWidget *hostWindow();

// Makes `view` the root view (the window takes ownership; the previous root is deleted).
void run(QWidget *view);

// The current root view, or null.
QWidget *current();

// Clears the host (tests).
void reset();

} // namespace rootview
