/*
 * Keeps the host window, the root view in it and a first-frame callback in file-wide variables.
 * setHost() comes first; each run() then swaps the shown view, and the first run() after it queues
 * the callback.
 */
#include "core/screens/root_view.h"

#include <QStackedLayout>
#include <QTimer>

namespace rootview {

namespace {
QPointer<QWidget> window;
QPointer<QWidget> root;
std::function<void()> onFirstFrame;
bool firstFrameReported = false;
} // namespace

void setHost(QWidget *w, std::function<void()> firstFrame) {
    window = w;
    onFirstFrame = std::move(firstFrame);
    firstFrameReported = false;
    if (w && !w->layout()) {
        auto *layout = new QStackedLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
    }
}

QWidget *hostWindow() { return window; }

void run(QWidget *view) {
    if (!window) {
        // No host (a test that only builds views): the view stands on its own.
        if (root) root->deleteLater();
        root = view;
        return;
    }
    // setHost() adds a layout only where there is none, so a window arriving with its own must
    // bring a QStackedLayout for this cast to hold.
    auto *layout = static_cast<QStackedLayout *>(window->layout());
    QWidget *previous = root;
    root = view;
    layout->addWidget(view);
    layout->setCurrentWidget(view);
    if (previous) {
        layout->removeWidget(previous);
        // Deferred, because run() may be called from a slot of the old view.
        previous->deleteLater();
    }
    if (!firstFrameReported) {
        firstFrameReported = true;
        // Once the view has been laid out and painted.
        QTimer::singleShot(0, window, [] {
            if (onFirstFrame) onFirstFrame();
        });
    }
}

QWidget *current() { return root; }

void reset() {
    if (root) delete root.data();
    window = nullptr;
    onFirstFrame = nullptr;
    firstFrameReported = false;
}

} // namespace rootview
