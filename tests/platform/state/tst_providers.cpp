/*
 * Checks values that are built on first read inside a scope, cached there, and dropped when
 * something they watched changes, so that a later read gets a freshly built one. Most tests share
 * one small counter whose state starts at 0 and grows by one per bump, so the expected values
 * follow from the number of bumps. Where a test uses providers, its scope is declared after them
 * and is destroyed first, so the scope can still reach them while it drops its values.
 */
#include "platform/state/provider.h"

#include <QTest>

using namespace platform;

namespace {

struct Counter : Notifier<int> {
    Counter() : Notifier<int>(0) {}
    void bump() { setState(state() + 1); }
};

} // namespace

class TestProviders : public QObject {
    Q_OBJECT

private slots:
    void createdOnceOnFirstRead() {
        int builds = 0;
        // The count is raised before it is returned, so the value also tells which build it came
        // from: a second build would read as 2.
        Provider<int> p(QStringLiteral("p"), [&](Ref &) { return ++builds; });
        ProviderScope scope;
        QVERIFY(!scope.isCreated(p));
        QCOMPARE(scope.read(p), 1);
        QCOMPARE(scope.read(p), 1);
        QCOMPARE(builds, 1);
    }

    void watcherRebuiltWhenNotifierChanges() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        int builds = 0;
        // The text holds the counter's state at build time, so token-0 and token-1 tell the two
        // builds apart.
        Provider<std::shared_ptr<QString>> client(QStringLiteral("client"), [&](Ref &ref) {
            ++builds;
            return std::make_shared<QString>(QStringLiteral("token-%1").arg(ref.watch(counter)->state()));
        });
        ProviderScope scope;
        auto first = scope.read(client);
        QCOMPARE(*first, QStringLiteral("token-0"));
        scope.read(counter)->bump();
        auto second = scope.read(client);
        QCOMPARE(*second, QStringLiteral("token-1"));
        QCOMPARE(builds, 2);
        // A value handed out before the change stays valid for whoever holds it.
        QCOMPARE(*first, QStringLiteral("token-0"));
    }

    void dependentsOfDependentsAreDropped() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        Provider<int> doubled(QStringLiteral("doubled"), [&](Ref &ref) { return ref.watch(counter)->state() * 2; });
        // This value reaches the counter through doubled alone. It starts at 0 * 2 + 1 = 1 and
        // must be 1 * 2 + 1 = 3 after one bump; a cached copy would still say 1.
        Provider<int> plusOne(QStringLiteral("plusOne"), [&](Ref &ref) { return ref.watch(doubled) + 1; });
        ProviderScope scope;
        QCOMPARE(scope.read(plusOne), 1);
        scope.read(counter)->bump();
        QCOMPARE(scope.read(plusOne), 3);
    }

    void readDoesNotSubscribe() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        int builds = 0;
        Provider<int> snapshot(QStringLiteral("snapshot"), [&](Ref &ref) {
            ++builds;
            // Unlike watch, read takes the state without making this value depend on the counter,
            // so the bump leaves the cached 0 in place.
            return ref.read(counter)->state();
        });
        ProviderScope scope;
        QCOMPARE(scope.read(snapshot), 0);
        scope.read(counter)->bump();
        QCOMPARE(scope.read(snapshot), 0);
        QCOMPARE(builds, 1);
    }

    void listenersHearChangesWhileTheirContextLives() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        Provider<int> doubled(QStringLiteral("doubled"), [&](Ref &ref) { return ref.watch(counter)->state() * 2; });
        ProviderScope scope;
        auto *context = new QObject;
        QList<int> seen;
        scope.read(doubled);
        // Reading doubled again inside the listener runs its lambda anew, and with it the watch on
        // the counter, so the second bump is heard too.
        scope.listen(doubled, context, [&] { seen << scope.read(doubled); });
        scope.read(counter)->bump();
        scope.read(counter)->bump();
        QCOMPARE(seen, (QList<int>{2, 4}));
        delete context;
        scope.read(counter)->bump();
        QCOMPARE(seen.size(), 2);
    }

    void unlistenStopsCalls() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        ProviderScope scope;
        QObject context;
        int calls = 0;
        // The context outlives both bumps, so a count that stays at 1 is owed to unlisten.
        const int id = scope.listen(counter, &context, [&] { ++calls; });
        scope.read(counter)->bump();
        scope.unlisten(id);
        scope.read(counter)->bump();
        QCOMPARE(calls, 1);
    }

    void disposersRunWhenValueDropped() {
        NotifierProvider<Counter> counter(QStringLiteral("counter"), [](Ref &) { return std::make_shared<Counter>(); });
        int disposed = 0;
        Provider<int> client(QStringLiteral("client"), [&](Ref &ref) {
            // Registered anew by every build, so each built value brings one disposal of its own.
            ref.onDispose([&] { ++disposed; });
            return ref.watch(counter)->state();
        });
        {
            ProviderScope scope;
            scope.read(client);
            scope.read(counter)->bump();
            QCOMPARE(disposed, 1);
            scope.read(client);
        }
        QCOMPARE(disposed, 2); // the scope's end drops the last value too
    }

    void newestScopeIsRoot() {
        // Scopes nest like a stack: the newest is the root, and its end gives the root back to the
        // one before.
        ProviderScope outer;
        QCOMPARE(&ProviderScope::root(), &outer);
        {
            ProviderScope inner;
            QCOMPARE(&ProviderScope::root(), &inner);
        }
        QCOMPARE(&ProviderScope::root(), &outer);
    }
};

QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
