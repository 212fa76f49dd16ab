#pragma once
// Reactive providers: a scope creates each provider's value on first read and keeps
// it. A provider may watch others while it is created; when one of those changes,
// its value is dropped (rebuilt on the next read) and its own listeners hear of it.
// Notifiers are providers whose value is a state holder: setState() tells the
// scope, which tells listeners and drops every dependent provider.

#include <QObject>
#include <QPointer>
#include <QString>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform {

class ProviderScope;
class Ref;

class ProviderBase {
public:
    explicit ProviderBase(QString name) : m_name(std::move(name)) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    const QString &name() const { return m_name; }

protected:
    friend class ProviderScope;
    virtual std::any createValue(Ref &ref) const = 0;
    // Hooks a freshly created value to the scope (notifiers use it to report changes).
    virtual void attach(std::any &, ProviderScope &) const {}

private:
    QString m_name;
};

// A provider of a value of type T (copyable: a value, or a shared pointer to an object).
template <typename T>
class Provider : public ProviderBase {
public:
    using Create = std::function<T(Ref &)>;
    Provider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create)) {}

protected:
    std::any createValue(Ref &ref) const override { return std::any(m_create(ref)); }

private:
    Create m_create;
};

// Base of state holders. S is the state; the holder lives as long as its provider's value.
template <typename S>
class Notifier {
public:
    virtual ~Notifier() = default;
    const S &state() const { return m_state; }

protected:
    explicit Notifier(S initial = S{}) : m_state(std::move(initial)) {}
    void setState(S next);

private:
    template <typename N>
    friend class NotifierProvider;
    ProviderScope *m_scope = nullptr;
    const ProviderBase *m_provider = nullptr;
    S m_state;
};

// A provider whose value is a notifier of type N (held by shared pointer).
template <typename N>
class NotifierProvider : public ProviderBase {
public:
    using Create = std::function<std::shared_ptr<N>(Ref &)>;
    NotifierProvider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create)) {}

protected:
    std::any createValue(Ref &ref) const override { return std::any(m_create(ref)); }
    void attach(std::any &value, ProviderScope &scope) const override {
        auto n = std::any_cast<std::shared_ptr<N> &>(value);
        n->m_scope = &scope;
        n->m_provider = this;
    }

private:
    Create m_create;
};

// What a provider's create function gets: reads and watches of other providers.
class Ref {
public:
    template <typename T>
    T watch(const Provider<T> &p);
    template <typename N>
    std::shared_ptr<N> watch(const NotifierProvider<N> &p);
    template <typename T>
    T read(const Provider<T> &p);
    template <typename N>
    std::shared_ptr<N> read(const NotifierProvider<N> &p);
    ProviderScope &scope() { return m_scope; }
    // Runs when this provider's value is dropped.
    void onDispose(std::function<void()> f) { m_disposers.push_back(std::move(f)); }

private:
    friend class ProviderScope;
    Ref(ProviderScope &s, const ProviderBase &self) : m_scope(s), m_self(self) {}
    ProviderScope &m_scope;
    const ProviderBase &m_self;
    std::vector<std::function<void()>> m_disposers;
};

class ProviderScope : public QObject {
    Q_OBJECT
public:
    explicit ProviderScope(QObject *parent = nullptr);
    ~ProviderScope() override;

    // The root scope of the application (the most recently created live scope).
    static ProviderScope &root();
    static bool hasRoot();

    template <typename T>
    T read(const Provider<T> &p) {
        return std::any_cast<T>(valueOf(p));
    }
    template <typename N>
    std::shared_ptr<N> read(const NotifierProvider<N> &p) {
        return std::any_cast<std::shared_ptr<N>>(valueOf(p));
    }

    // Calls `onChange` (while `context` lives) each time the provider's value changes
    // or is dropped. Returns an id for unlisten().
    int listen(const ProviderBase &p, QObject *context, std::function<void()> onChange);
    void unlisten(int id);

    // Drops the provider's value (rebuilt on the next read) and tells its listeners.
    void invalidate(const ProviderBase &p);
    // Tells listeners and dependents that the provider's value changed in place.
    void notifyChanged(const ProviderBase &p);
    bool isCreated(const ProviderBase &p) const { return m_entries.count(&p) && m_entries.at(&p).value.has_value(); }

private:
    friend class Ref;
    struct Listener {
        int id;
        QPointer<QObject> context;
        std::function<void()> onChange;
    };
    struct Entry {
        std::any value;
        std::vector<const ProviderBase *> dependents; // providers that watched this one
        std::vector<std::function<void()>> disposers;
        std::vector<Listener> listeners;
    };

    std::any &valueOf(const ProviderBase &p);
    void addDependent(const ProviderBase &of, const ProviderBase &dependent);
    void dropValue(const ProviderBase &p);
    void tellListeners(const ProviderBase &p);
    void changed(const ProviderBase &p, bool drop);

    std::map<const ProviderBase *, Entry> m_entries;
    int m_nextListenerId = 1;
    ProviderScope *m_previousRoot = nullptr;
};

template <typename S>
void Notifier<S>::setState(S next) {
    m_state = std::move(next);
    if (m_scope && m_provider) m_scope->notifyChanged(*m_provider);
}

template <typename T>
T Ref::watch(const Provider<T> &p) {
    m_scope.addDependent(p, m_self);
    return m_scope.read(p);
}
template <typename N>
std::shared_ptr<N> Ref::watch(const NotifierProvider<N> &p) {
    m_scope.addDependent(p, m_self);
    return m_scope.read(p);
}
template <typename T>
T Ref::read(const Provider<T> &p) {
    return m_scope.read(p);
}
template <typename N>
std::shared_ptr<N> Ref::read(const NotifierProvider<N> &p) {
    return m_scope.read(p);
}

} // namespace platform
