#pragma once
// How a screen tells the person what happened: a snack bar (no action, the default
// 4 s, queued behind one on screen) in the application's snack-bar host, with a
// failure's text (failureText, core/failures.h) or a confirmation. Nothing is shown
// when `context` is null or belongs to a view that was closed, so a step that ends
// after its screen closed says nothing.
//
// While the service refuses the signed-in session (core/session_refusal.h), a failure's
// bar also offers "Sign in", and stays longer.
//
// A product may give these its own names (the story product's showBequoraError and
// showBequoraInfo are these).

#include <QString>

#include <exception>

class QWidget;

void showFailure(const QWidget *context, const std::exception_ptr &error);
void showFailure(const QWidget *context, const std::exception &error);
void showFailure(const QWidget *context, const QString &text);
void showNotice(const QWidget *context, const QString &text);
// The bar of a refused session: `text` (the service's, or the usual one when empty) and
// "Sign in".
void showSessionRefused(const QWidget *context, const QString &text = {});
