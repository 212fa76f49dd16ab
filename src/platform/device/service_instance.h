#pragma once
// Process-wide instances of the device services. Each service class keeps one
// instance, made on first use with its desktop backend; tests install a recording
// backend with setInstance() (nullptr brings the desktop backend back), or for the
// length of a scope with ScopedInstance.
//
// All services are used from the UI thread only.

#include <memory>
#include <utility>

namespace platform::device {

namespace detail {
// The slot behind Service::instance() / Service::setInstance().
template <typename Service, typename Default>
class InstanceSlot {
public:
    static std::shared_ptr<Service> get() {
        auto &s = slot();
        if (!s) s = std::make_shared<Default>();
        return s;
    }
    static void set(std::shared_ptr<Service> service) { slot() = std::move(service); }

private:
    static std::shared_ptr<Service> &slot() {
        static std::shared_ptr<Service> s;
        return s;
    }
};
} // namespace detail

// Installs `service` as Service's process-wide instance for the life of a scope;
// afterwards the desktop backend is used again.
template <typename Service>
class ScopedInstance {
public:
    explicit ScopedInstance(std::shared_ptr<Service> service) { Service::setInstance(std::move(service)); }
    ~ScopedInstance() { Service::setInstance(nullptr); }
    ScopedInstance(const ScopedInstance &) = delete;
    ScopedInstance &operator=(const ScopedInstance &) = delete;
};

} // namespace platform::device
