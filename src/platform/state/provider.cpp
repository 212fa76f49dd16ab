/*
 * Keeps a lazily filled map of provider values, each entry holding the value with its dependents,
 * disposers and listeners. A read builds a missing value, and the watches made during that build
 * record who depends on whom. A change follows those records: dependents lose their values, and
 * their listeners are told before those of the source.
 */
#include "platform/state/provider.h"

#include <algorithm>

namespace platform {

namespace {
ProviderScope *rootScope = nullptr;
}

ProviderScope::ProviderScope(QObject *parent) : QObject(parent), m_previousRoot(rootScope) { rootScope = this; }

ProviderScope::~ProviderScope() {
    for (auto &[p, e] : m_entries) {
        for (auto &d : e.disposers) d();
        e.disposers.clear();
    }
    if (rootScope == this) rootScope = m_previousRoot;
}

ProviderScope &ProviderScope::root() {
    Q_ASSERT(rootScope);
    return *rootScope;
}

bool ProviderScope::hasRoot() { return rootScope != nullptr; }

std::any &ProviderScope::valueOf(const ProviderBase &p) {
    Entry &e = m_entries[&p];
    if (!e.value.has_value()) {
        Ref ref(*this, p);
        std::any v = p.createValue(ref);
        Entry &again = m_entries[&p]; // creation may have added entries
        again.value = std::move(v);
        // Until this runs a notifier knows no scope, so a setState() made during its creation
        // changes the state without telling anyone.
        p.attach(again.value, *this);
        again.disposers = std::move(ref.m_disposers);
        return again.value;
    }
    return e.value;
}

void ProviderScope::addDependent(const ProviderBase &of, const ProviderBase &dependent) {
    auto &deps = m_entries[&of].dependents;
    if (std::find(deps.begin(), deps.end(), &dependent) == deps.end()) deps.push_back(&dependent);
}

void ProviderScope::dropValue(const ProviderBase &p) {
    auto it = m_entries.find(&p);
    if (it == m_entries.end() || !it->second.value.has_value()) return;
    auto disposers = std::move(it->second.disposers);
    it->second.disposers.clear();
    it->second.value.reset();
    // Run last and from a local list, so a disposer finds the value already gone and none runs
    // twice.
    for (auto &d : disposers) d();
}

void ProviderScope::tellListeners(const ProviderBase &p) {
    auto it = m_entries.find(&p);
    if (it == m_entries.end()) return;
    auto &ls = it->second.listeners;
    ls.erase(std::remove_if(ls.begin(), ls.end(), [](const Listener &l) { return l.context.isNull(); }), ls.end());
    // Copy: a listener may add or remove listeners while it runs.
    const auto snapshot = ls;
    for (const auto &l : snapshot)
        if (!l.context.isNull()) l.onChange();
}

void ProviderScope::changed(const ProviderBase &p, bool drop) {
    std::vector<const ProviderBase *> dependents;
    if (auto it = m_entries.find(&p); it != m_entries.end()) {
        // Taken out before the walk, because dependents register again when they are rebuilt; this
        // also ends a loop of watches. If B watches A and C watches B, a change of A drops B, then
        // C, and tells the listeners of C, B and A in that order.
        dependents = std::move(it->second.dependents);
        it->second.dependents.clear();
    }
    if (drop) dropValue(p);
    for (const ProviderBase *d : dependents) changed(*d, true);
    tellListeners(p);
}

void ProviderScope::invalidate(const ProviderBase &p) { changed(p, true); }

void ProviderScope::notifyChanged(const ProviderBase &p) { changed(p, false); }

int ProviderScope::listen(const ProviderBase &p, QObject *context, std::function<void()> onChange) {
    const int id = m_nextListenerId++;
    // Listening makes an entry but no value; the value still waits for the first read.
    m_entries[&p].listeners.push_back(Listener{id, QPointer<QObject>(context), std::move(onChange)});
    return id;
}

void ProviderScope::unlisten(int id) {
    for (auto &[p, e] : m_entries)
        e.listeners.erase(
            std::remove_if(e.listeners.begin(), e.listeners.end(), [id](const Listener &l) { return l.id == id; }),
            e.listeners.end());
}

} // namespace platform
