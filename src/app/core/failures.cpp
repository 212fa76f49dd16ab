/*
 * Turns failures into display text; the exception_ptr overload rethrows to recover the type, then
 * hands standard exceptions to the other overload.
 */
#include "core/failures.h"

QString failureText(const std::exception &error) {
    // StateError is also an AppFailure, so testing it second would lose the prefix.
    if (const auto *state = dynamic_cast<const StateError *>(&error))
        return QStringLiteral("Bad state: ") + state->message();
    if (const auto *own = dynamic_cast<const AppFailure *>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

QString failureText(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
