// SIGTERM and SIGHUP as a request to close (platform/end_signals.h): each one raised is
// heard once, in order, from the event loop and never inside the handler, also one that
// came before anything listened or while nothing did; one ignored (as under nohup) or
// handled by someone else is left as it was; a second instance takes none; they go back
// to their defaults when it goes, an ignored one staying ignored; the signals it is
// given (SIGINT among them) are the ones it takes; and once told the end is past what
// matters, they are ignored from then on.
//
// The test's own crash handler holds those signals while it runs: each case starts with
// them at their defaults and gives the test's handlers back at its end.

#include "platform/end_signals.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

using platform::EndSignals;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// How many times the other program's handler ran.
volatile sig_atomic_t g_theirs = 0;
void theirHandler(int) { g_theirs = g_theirs + 1; }

struct sigaction actionOf(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action;
}

void setPlain(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

class TestEndSignals : public QObject {
    Q_OBJECT

private slots:
    void init() {
        for (const int signal : kSignals) {
            m_saved[signal] = actionOf(signal);
            setPlain(signal, SIG_DFL);
        }
        g_theirs = 0;
        m_heard.clear();
    }

    void cleanup() {
        for (const int signal : kSignals) sigaction(signal, &m_saved[signal], nullptr);
    }

    // Each raised one is heard from the loop, once, in the order they came; the program
    // goes on.
    void eachSignalIsHeardFromTheLoop() {
        EndSignals endSignals;
        QCOMPARE(endSignals.taken(), (QList<int>{SIGTERM, SIGHUP}));
        QObject context;
        endSignals.listen(&context, record());
        raise(SIGTERM);
        raise(SIGHUP);
        raise(SIGTERM);
        QVERIFY(m_heard.isEmpty()); // not in the handler: the loop has not turned
        QTRY_COMPARE(m_heard, (QList<int>{SIGTERM, SIGHUP, SIGTERM}));
        // Heard once each: a later one comes alone.
        raise(SIGHUP);
        QTRY_COMPARE(m_heard, (QList<int>{SIGTERM, SIGHUP, SIGTERM, SIGHUP}));
    }

    // One that came before anything listened waits, and is heard once the loop turns
    // after listen(), not inside it (which may run before the loop does).
    void oneThatCameBeforeListeningIsHeardFromTheLoop() {
        EndSignals endSignals;
        raise(SIGTERM);
        QObject context;
        endSignals.listen(&context, record());
        QVERIFY(m_heard.isEmpty());
        QTRY_COMPARE(m_heard, QList<int>{SIGTERM});
    }

    // Once the listener's context is gone, a signal changes nothing and waits; a later
    // listener hears it.
    void oneThatComesWhileNothingListensWaits() {
        EndSignals endSignals;
        auto context = std::make_unique<QObject>();
        endSignals.listen(context.get(), record());
        raise(SIGHUP);
        QTRY_COMPARE(m_heard, QList<int>{SIGHUP});
        context.reset();
        raise(SIGTERM);
        QCoreApplication::processEvents();
        QCOMPARE(m_heard, QList<int>{SIGHUP});
        QObject later;
        endSignals.listen(&later, record());
        QTRY_COMPARE(m_heard, (QList<int>{SIGHUP, SIGTERM}));
    }

    void aSignalNotAtItsDefaultIsLeftAsItWas_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ignored"); // else handled by another program's handler
        QTest::newRow("SIGTERM ignored") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP ignored (nohup)") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM handled by another") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP handled by another") << int(SIGHUP) << false;
    }

    // It is neither taken nor heard, and stays ignored or theirs, also after it goes; the
    // other signal is taken as usual.
    void aSignalNotAtItsDefaultIsLeftAsItWas() {
        QFETCH(int, signal);
        QFETCH(bool, ignored);
        const int other = signal == SIGTERM ? SIGHUP : SIGTERM;
        void (*before)(int) = ignored ? SIG_IGN : theirHandler;
        setPlain(signal, before);
        {
            EndSignals endSignals;
            QCOMPARE(endSignals.taken(), QList<int>{other});
            QVERIFY(actionOf(signal).sa_handler == before);
            QObject context;
            endSignals.listen(&context, record());
            raise(signal);
            QCOMPARE(int(g_theirs), ignored ? 0 : 1);
            // The other one, raised after it, is heard first of all: it came alone.
            raise(other);
            QTRY_VERIFY(!m_heard.isEmpty());
            QCOMPARE(m_heard, QList<int>{other});
        }
        QVERIFY(actionOf(signal).sa_handler == before);
        QVERIFY(actionOf(other).sa_handler == SIG_DFL);
    }

    // Both go back to their defaults when it goes, and the next one takes them again.
    void theSignalsGoBackWhenItGoes() {
        {
            EndSignals endSignals;
            for (const int signal : kSignals) QVERIFY(actionOf(signal).sa_handler != SIG_DFL);
        }
        for (const int signal : kSignals) QVERIFY(actionOf(signal).sa_handler == SIG_DFL);
        EndSignals next;
        QCOMPARE(next.taken(), (QList<int>{SIGTERM, SIGHUP}));
        QObject context;
        next.listen(&context, record());
        raise(SIGTERM);
        QTRY_COMPARE(m_heard, QList<int>{SIGTERM});
    }

    // The signals it was told to take, SIGINT among them (the stand-in service's
    // Ctrl+C); with SIGINT at its default it is heard from the loop as the others are.
    void takesTheSignalsItIsGiven() {
        const struct sigaction savedInt = actionOf(SIGINT);
        setPlain(SIGINT, SIG_DFL);
        {
            EndSignals endSignals({SIGTERM, SIGINT, SIGHUP});
            QCOMPARE(endSignals.taken(), (QList<int>{SIGTERM, SIGINT, SIGHUP}));
            QObject context;
            endSignals.listen(&context, record());
            raise(SIGINT);
            QTRY_COMPARE(m_heard, QList<int>{SIGINT});
        }
        QVERIFY(actionOf(SIGINT).sa_handler == SIG_DFL);
        sigaction(SIGINT, &savedInt, nullptr);
    }

    // Once the program's end is past what matters, the signals it took are ignored, and
    // stay so when it goes: one raised then neither ends the process nor is heard.
    void ignoredFromTheEndOn() {
        {
            EndSignals endSignals;
            QObject context;
            endSignals.listen(&context, record());
            endSignals.ignoreFromNowOn();
            for (const int signal : kSignals) QVERIFY(actionOf(signal).sa_handler == SIG_IGN);
            raise(SIGTERM);
            QCoreApplication::processEvents();
        }
        for (const int signal : kSignals) QVERIFY(actionOf(signal).sa_handler == SIG_IGN);
        raise(SIGTERM);
        raise(SIGHUP);
        QVERIFY(m_heard.isEmpty());
    }

    // A second instance while one lives takes none, hears none, and leaves the first's
    // in place when it goes.
    void aSecondOneTakesNone() {
        EndSignals first;
        QObject context;
        first.listen(&context, record());
        QList<int> secondHeard;
        {
            EndSignals second;
            QVERIFY(second.taken().isEmpty());
            second.listen(&context, [&secondHeard](int signal) { secondHeard << signal; });
            raise(SIGTERM);
            QTRY_COMPARE(m_heard, QList<int>{SIGTERM});
        }
        raise(SIGHUP); // still the first's
        QTRY_COMPARE(m_heard, (QList<int>{SIGTERM, SIGHUP}));
        QVERIFY(secondHeard.isEmpty());
    }

private:
    std::function<void(int)> record() {
        return [this](int signal) { m_heard << signal; };
    }

    QList<int> m_heard;
    std::map<int, struct sigaction> m_saved;
};

QTEST_GUILESS_MAIN(TestEndSignals)
#include "tst_end_signals.moc"
