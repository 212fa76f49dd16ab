#pragma once
// The one way a platform service is swapped for its test double.
//
// A service class (Clock, SecureStore, Clipboard, DatePicker, MediaPicker, ...) keeps
// its process-wide instance in a ServiceSlot and offers it through two static
// members defined with the slot:
//
//     // clipboard.h
//     static std::shared_ptr<Clipboard> instance();
//     static void setInstance(std::shared_ptr<Clipboard> clipboard);
//     // clipboard.cpp
//     using Slot = platform::ServiceSlot<Clipboard, DesktopClipboard>;
//     std::shared_ptr<Clipboard> Clipboard::instance() { return Slot::instance(); }
//     void Clipboard::setInstance(std::shared_ptr<Clipboard> c) { Slot::setInstance(std::move(c)); }
//
// instance() makes the desktop default on first use unless one was set; setInstance()
// installs another, and nullptr brings the default back. A test installs a double
// for the length of a scope with ScopedService:
//
//     platform::ScopedService<Clock> scoped(manualClock);        // borrowed: outlives the scope
//     platform::ScopedService<Clipboard> scoped(recording);      // shared_ptr: shared
//     platform::ScopedService<MediaPicker, TestMediaPicker> picker; // made and owned by the scope
//     picker->enqueueCancel();
//
// Callers hold the shared_ptr that instance() gives for as long as they use it, so a
// double replaced in the middle of an awaited call lives until that call is done.
// Services belong to the UI thread; the slots are not synchronised.
//
// A service made anew for each use (AudioRecorder, MediaPlayer, TickSource) keeps a
// factory in its slot instead. The service names it Factory, a ServiceFactory with
// the same two static members, and create() asks the slot's factory:
//
//     // tick_source.h
//     class Factory : public platform::ServiceFactory<TickSource> {
//     public:
//         static std::shared_ptr<Factory> instance();
//         static void setInstance(std::shared_ptr<Factory> factory);
//     };
//     static std::unique_ptr<TickSource> create() { return Factory::instance()->make(); }
//     // tick_source.cpp
//     using Slot = platform::ServiceSlot<TickSource::Factory,
//                                        platform::DefaultFactory<TickSource::Factory, TimerTickSource>>;
//
// A test installs a factory of doubles the same way:
// platform::ScopedService<TickSource::Factory, ManualTicks> ticks; (the doubles and
// their factories live with the tests, in tests/support/doubles).

#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

namespace detail {
// Whether T has a static make() giving a shared_ptr<S>. (Written without concepts:
// moc reads the headers that include this one.)
template <typename T, typename S, typename = void>
struct HasMake : std::false_type {};
template <typename T, typename S>
struct HasMake<T, S, std::void_t<decltype(std::shared_ptr<S>(T::make()))>> : std::true_type {};
} // namespace detail

// The process-wide instance of `Service`. `DesktopDefault` is made on first use: the
// desktop backend's class, or, where the backend is chosen at run time, a class whose
// static make() gives it.
template <typename Service, typename DesktopDefault>
class ServiceSlot {
public:
    static std::shared_ptr<Service> instance() {
        auto &s = slot();
        if (!s) {
            if constexpr (detail::HasMake<DesktopDefault, Service>::value) s = DesktopDefault::make();
            else s = std::make_shared<DesktopDefault>();
        }
        return s;
    }
    // nullptr returns to the desktop default (made again on the next instance()).
    static void setInstance(std::shared_ptr<Service> service) { slot() = std::move(service); }

private:
    static std::shared_ptr<Service> &slot() {
        static std::shared_ptr<Service> s;
        return s;
    }
};

// What the slot of a service made per use holds: each make() gives a new one.
template <typename Service>
class ServiceFactory {
public:
    using Product = Service;

    virtual ~ServiceFactory() = default;
    virtual std::unique_ptr<Service> make() = 0;
};

// The factory that makes `Made` with its default constructor: the desktop default of
// a `Factory` (a ServiceFactory) whose service needs no choosing at run time.
template <typename Factory, typename Made>
class DefaultFactory final : public Factory {
public:
    std::unique_ptr<typename Factory::Product> make() override { return std::make_unique<Made>(); }
};

// Installs a double as Service's process-wide instance for the life of a scope;
// afterwards the desktop default is used again. `Double` is the double's own type,
// so that the scope hands it out with its test controls (operator->, service()).
template <typename Service, typename Double = Service>
class ScopedService {
    static_assert(std::is_base_of_v<Service, Double>, "the double must be a Service");

public:
    // Makes a Double and owns it for the scope.
    template <typename D = Double,
              typename = std::enable_if_t<std::is_default_constructible_v<D> && !std::is_abstract_v<D>>>
    ScopedService() : ScopedService(std::make_shared<D>()) {}
    // Shares `service` with the caller.
    explicit ScopedService(std::shared_ptr<Double> service) : m_service(std::move(service)) {
        Service::setInstance(m_service);
    }
    // Borrows `service`, which the caller keeps alive for the whole scope.
    explicit ScopedService(Double &service)
        : ScopedService(std::shared_ptr<Double>(std::shared_ptr<Double>(), &service)) {}
    ~ScopedService() { Service::setInstance(nullptr); }
    ScopedService(const ScopedService &) = delete;
    ScopedService &operator=(const ScopedService &) = delete;

    Double &service() const { return *m_service; }
    Double *operator->() const { return m_service.get(); }

private:
    std::shared_ptr<Double> m_service;
};

} // namespace platform
