#pragma once
// Typed work: what a person typed into the text fields of a page, dialog or sheet, and
// would lose if it closed. It is the navigator's rule for every route that sets no
// leave guard of its own (navigator.h): one that holds typed work asks "Discard your
// changes?" before the back action, Escape, a click beside it or the window's close
// discards it.
//
// A field holds typed work when the person edited it (typing, pasting, deleting,
// dictating into it) since it was first shown, last marked saved or last filled by the
// screen's code, and its text now differs from the text it held before that edit by
// more than blanks at its ends (changesText: a space typed and nothing else is nothing
// to keep). What the screen's own code puts in a field (a loaded text, setText,
// setPlainText, clear), also after the person typed in it (a composer emptied once its
// text was sent), is where the field starts from, not typed work. The fields are the
// text fields one types into (focus.h), except a password (nothing to keep once the
// page is gone) and the line edit inside a spin box, date field or drop-down (a value,
// not a text).
//
// A screen says where typed work is nothing to keep, and when its text was saved without
// the route closing:
//
//     platform::ui::ignoreTypedWork(m_search);            // a search or filter field
//     platform::ui::ignoreTypedWork(this);                // every field of a page (sign-in)
//     ...                                                 // after the save succeeded:
//     platform::ui::markTypedWorkSaved(m_pronouns);       // its text is what is stored

#include <QList>
#include <QString>

class QWidget;

namespace platform::ui {

// Starts following the person's edits of every text field of the application (once; the
// navigator does it when it is made). Fields shown before it started count as edited
// when Qt says they were modified by the person.
void watchTypedWork();

// True when a field in `within` (or `within` itself) holds typed work that it does not
// say is nothing to keep. The fields inside `leftOut` (fields, or widgets holding them)
// are not looked at: a route's leave guard counts those itself (navigator.h).
bool holdsTypedWork(const QWidget *within, const QList<const QWidget *> &leftOut = {});

// The fields in `widget` (`widget` itself, a TextField, or every field of a page, dialog
// or sheet) hold nothing the person would miss: their edits never make a route ask.
void ignoreTypedWork(QWidget *widget);

// The fields in `widget` now hold what is saved: their text is where they start from.
void markTypedWorkSaved(QWidget *widget);

// The kit's rule for a text: blanks at its ends are no change (a space typed after the
// last word, a new line after the last line: the same text). True when `to` differs from
// `from` by more than that.
bool changesText(const QString &from, const QString &to);

// True when a text field in `widget` (`widget` itself, a TextField, or a part holding
// fields) holds more than blanks: by the same rule, what a leave guard that counts the
// fields of a new record itself (navigator.h) finds in them, so that blanks alone let the
// route close at once as they do where the kit counts the fields.
bool holdsText(const QWidget *widget);

} // namespace platform::ui
