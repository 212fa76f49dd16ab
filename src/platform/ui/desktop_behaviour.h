#pragma once
// How the application's widgets answer the mouse wheel and the keyboard, as on any
// desktop: rules that hold for every widget of a kind, kept in one event filter on the
// application rather than in each screen.
//
//  - The wheel: a value control (a drop-down, a spin box or date/time field, a slider;
//    not a scroll bar) takes the wheel only while it has the keyboard focus. Without
//    it, the wheel goes on to what holds the control, so that the page scrolls past it
//    and its value never changes by a wheel tick meant for the page (where choosing a
//    value saves at once, a tick would have saved it). The wheel never gives such a
//    control the focus either.
//  - Enter (or Return) on a focused button, card, tile or chip activates it, as Space
//    does. Check boxes and radio buttons keep Space alone: Enter on them goes on to
//    the dialog or form around them.
//  - Tab goes from control to control, and each shows its focus. A scroll area that
//    holds a page's content (a QScrollArea; not a text field or a list, which are
//    controls) is no stop of its own, as it would show nothing: a click still gives it
//    the keyboard, and the keys that scroll (arrows, Page Up/Down) reach it from the
//    control focused inside it. A control that Tab (or Shift+Tab) reaches scrolls into
//    view in every scroll area that holds it, also when the focus comes from outside
//    that area (the tab bar, the app bar).
//  - Tab and Shift+Tab leave a text field of several lines (a QPlainTextEdit or
//    QTextEdit, the kit's growing text field among them) for the next or previous
//    control, as they leave a line field: no field of the products takes a tab
//    character, and one typed there would leave the person stuck in the field (in a
//    form of two fields, the second would never be reached from the keyboard).
//
// Escape and Alt+Left (back) are the navigator's, Enter in a dialog's field is the
// dialog's (dialogs.h), Ctrl+Enter in a growing text field is the field's.
//
//     platform::ui::installDesktopBehaviour();   // once; AppRoot does it

class QWidget;

namespace platform::ui {

// Installs the rules on the application object; later calls do nothing. Needs the
// QApplication.
void installDesktopBehaviour();

// True when `widget` is a control whose value the wheel would change (the kinds above).
bool isWheelValueControl(const QWidget *widget);

} // namespace platform::ui
