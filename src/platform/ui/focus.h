#pragma once
// Where the keyboard goes when the control that held it goes away.
//
// Left to itself, Qt hands the focus of a control that is hidden, disabled or deleted
// (or that sits in a part of a page that gives way to another) to the next control of
// the window's focus chain: often the back arrow of the app bar, where the next space
// typed closes the page. The navigator never lets that happen (navigator.h: a closed
// dialog or sheet gives the keyboard back to the control that opened it, and a control
// that goes away leaves the keyboard with its page until it comes back). What the
// navigator cannot know is which part of a page the person moves on to; a page made of
// steps says so when its step changes:
//
//     void CreateCapsuleScreen::goTo(int step) {
//         ...                                  // the new step shows, the old one hides
//         platform::ui::focusStep(m_bodies[step], m_continue[step]);
//     }
//
// The finders below are the rules every part of the layer follows: a "field" is a text
// field one types into (a line or text edit that is not read-only); a drop-down or spin
// box counts as a field only where noted, since a typed letter would change its value.

#include <QList>

class QWidget;

namespace platform::ui {

// True when `w` is a text field: a line or text edit that is not read-only (and not the
// line edit of a spin box or drop-down, which is part of that value control).
bool isTextField(const QWidget *w);

// True when `w` can hold the keyboard now: it exists, takes the focus (from Tab or a
// click), is enabled, shown within its window and not part of a closed route.
bool canTakeFocus(const QWidget *w);

// True when `w` is a stop of the Tab key as Qt's walk of the focus chain takes it: it
// takes the focus from Tab, is enabled and shown within `within`, and hands the keyboard
// to no focus proxy (the proxy is the stop).
bool isTabStop(const QWidget *w, const QWidget *within);

// The first text field under `root` (in the order the widgets were made) that takes the
// focus from Tab and is shown within `root`; null when none.
QWidget *firstTextField(QWidget *root);

// The first control under `root` that takes the focus from Tab, preferring a field (a
// text field, drop-down or spin box) to any other control; null when none. A scroll
// area around content is not a control. (Where a dialog or sheet opens.)
QWidget *firstFocusable(QWidget *root);

// Puts `widgets` (widgets under `within`, or `within` itself) in the order a reader of
// `within` meets them: top to bottom and, side by side (sharing half the height of the
// lower one or more), left to right (right to left where `within` lays out that way).
// What lies in the content of a scroll area is read where it lies in that content,
// however far it has scrolled, and all of it where the scroll area lies; a widget comes
// before what it holds, and widgets at one place keep the order they were given in.
// (Qt's focus chain is no such order: it is the order widgets joined the window, where a
// part built once its data came, or built again, comes after everything made at first.)
void sortInReadingOrder(QList<QWidget *> &widgets, const QWidget *within);

// Puts the keyboard on `step`, a part of a page that has just taken the place of
// another (the next step of a wizard, the next question's field): the step itself when
// it is a text field, else its first text field, else `mainButton` (the step's filled
// button, inside `step`) when it takes the focus, else the step's first control. Does
// nothing when `step` holds none of them.
void focusStep(QWidget *step, QWidget *mainButton = nullptr);

} // namespace platform::ui
