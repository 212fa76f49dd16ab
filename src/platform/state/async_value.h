#pragma once
// A value that comes later: loading, then the value or the failure that kept it from
// coming. The state of a notifier that loads one value (the memory list, the user's
// share code); a screen shows it through its ScreenState (watch), a widget-free caller
// reads it directly.
//
//     setState(platform::AsyncValue<QString>::loading());
//     setState(platform::AsyncValue<QString>::of(code));
//     setState(platform::AsyncValue<QString>::failedWith(std::current_exception()));

#include <exception>
#include <utility>

namespace platform {

template <typename T>
struct AsyncValue {
    enum class Phase { loading, value, failed };

    Phase phase = Phase::loading;
    T value{};                  // with a value
    std::exception_ptr failure; // when failed

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue of(T value) {
        AsyncValue v;
        v.phase = Phase::value;
        v.value = std::move(value);
        return v;
    }
    static AsyncValue failedWith(std::exception_ptr failure) {
        AsyncValue v;
        v.phase = Phase::failed;
        v.failure = std::move(failure);
        return v;
    }

    bool isLoading() const { return phase == Phase::loading; }
    bool hasValue() const { return phase == Phase::value; }
    bool hasFailed() const { return phase == Phase::failed; }
};

} // namespace platform
