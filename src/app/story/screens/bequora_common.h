#pragma once
// The Bequora product's shared helpers: how every screen shows outcomes, failures,
// loading and emptiness.
//
// The pattern every screen with a web operation follows:
//  - its state is a ScreenState (screen_state.h): load() for the screen's load, act()
//    for each action, after() for what follows a closed screen or dialog. They read the
//    client when the call starts, keep the busy flag, the loading flag and the failure,
//    guard against a closed screen and schedule the rebuild;
//  - the body is a LoadingBody around a content view that the screen makes once and
//    updates in place: the spinner while there is nothing to show, the failure with
//    "Try again" after a failed load, else the content;
//  - an empty list shows a BequoraEmpty (the kit's EmptyView);
//  - a failed action goes to showBequoraError (act() does this), a completed one is
//    confirmed with showBequoraInfo;
//  - records of the service are read with the readers of core/json_read.h (included
//    here).
//
//     return m_state.act(bequoraApiProvider, [id](BequoraApi &api) { return api.deleteStory(id); },
//                        [this] { showBequoraInfo(this, QStringLiteral("Story removed.")); });
//
// The snack-bar helpers take the screen as their context: a screen that is gone, or
// null, shows nothing.

#include "core/failures.h"
#include "core/json_read.h"
#include "kit/empty_view.h"
#include "kit/feedback.h"
#include "kit/loading_body.h"

#include <QString>

// The story product's names for the kit's snack bars (kit/feedback.h): a failure's
// text or a confirmation, nothing once the screen is gone.
inline void showBequoraError(const QWidget *context, const std::exception_ptr &error) { showFailure(context, error); }
inline void showBequoraError(const QWidget *context, const std::exception &error) { showFailure(context, error); }
inline void showBequoraError(const QWidget *context, const QString &text) { showFailure(context, text); }
inline void showBequoraInfo(const QWidget *context, const QString &text) { showNotice(context, text); }

// The product's empty list.
using BequoraEmpty = EmptyView;

// The label of a protection status key of the service ("active" gives "Protected",
// "checkin_overdue" "Check-in overdue", ...); a key the table lacks is shown as it is.
QString statusLabel(const QString &status);
