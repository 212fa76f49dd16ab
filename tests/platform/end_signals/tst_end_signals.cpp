// SIGTERM and SIGHUP as a request to close (platform/end_signals.h): each one raised is
// heard once, in order, from the event loop and never inside the handler, also one that
// came before anything listened or while nothing did; one ignored (as under nohup) or
// handled by someone else (with a plain or an SA_SIGINFO handler) is left as it was; a
// second instance takes none; they go back to their defaults when it goes, an ignored
// one staying ignored; the signals it is given (SIGINT among them) are the ones it
// takes; and once told the end is past what matters, they are ignored from then on.
// Each request says who sent it and, for one queued with a signal's number as its value,
// that number as the signal passed on; a full pipe drops whole requests. Taking and
// giving back a handler at its default is exact for either kind of handler.
//
// The test's own crash handler holds those signals while it runs: each case starts with
// them at their defaults and gives the test's handlers back at its end.

#include "platform/end_signals.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using platform::EndRequest;
using platform::EndSignals;
using platform::SignalInfoHandler;

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// How many times the other program's handler ran.
volatile sig_atomic_t g_theirs = 0;
void theirHandler(int) { g_theirs = g_theirs + 1; }
void theirInfoHandler(int, siginfo_t *, void *) { g_theirs = g_theirs + 1; }

// Handlers of this program's own, of either kind; never run (no signal is raised while
// they are installed).
void ourHandler(int) {}
void ourInfoHandler(int, siginfo_t *, void *) {}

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

void setInfo(int signal, SignalInfoHandler handler) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Whether `signal` is handled by `handler` as a plain handler, or as an SA_SIGINFO one.
bool handledBy(int signal, void (*handler)(int)) {
    const struct sigaction action = actionOf(signal);
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == handler;
}
bool handledBy(int signal, SignalInfoHandler handler) {
    const struct sigaction action = actionOf(signal);
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == handler;
}

// The other kind of handler at the same address: what a check of the address alone
// would take for the handler itself.
// (Through void (*)(), the type that stands for any function's.)
SignalInfoHandler asInfoHandler(void (*handler)(int)) {
    return reinterpret_cast<SignalInfoHandler>(reinterpret_cast<void (*)()>(handler));
}
using PlainHandler = void (*)(int);
PlainHandler asPlainHandler(SignalInfoHandler handler) {
    return reinterpret_cast<PlainHandler>(reinterpret_cast<void (*)()>(handler));
}

// A process of its own sends this one `signal`: queued with `value` when `queued`, else
// with kill. Its id once it has ended, or -1.
pid_t sendFromAnotherProcess(int signal, bool queued, int value) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) { // signal-safe calls only, in the copy of a threaded process
        int sent = 0;
        if (queued) {
            sigval payload{};
            payload.sival_int = value;
            sent = sigqueue(parent, signal, payload);
        } else {
            sent = kill(parent, signal);
        }
        _exit(sent == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return child;
}

// A one-shot timer of this process's that sends it `signal` with `value` a moment after
// it is made; deleted when this goes (after its signal was heard). It is made after a
// spare timer that never goes off, so that its id, which the kernel puts where a
// sender's id goes (and gives out from 0 on), is not 0.
struct OneShotTimer {
    OneShotTimer(int signal, int value) {
        sigevent none{};
        none.sigev_notify = SIGEV_NONE;
        if (timer_create(CLOCK_MONOTONIC, &none, &spare) != 0) return;
        spareMade = true;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signal;
        event.sigev_value.sival_int = value;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
        made = true;
        itimerspec soon{};
        soon.it_value.tv_nsec = 1000000;
        set = timer_settime(timer, 0, &soon, nullptr) == 0;
    }
    ~OneShotTimer() {
        if (made) timer_delete(timer);
        if (spareMade) timer_delete(spare);
    }
    OneShotTimer(const OneShotTimer &) = delete;
    OneShotTimer &operator=(const OneShotTimer &) = delete;

    timer_t spare{};
    timer_t timer{};
    bool spareMade = false;
    bool made = false;
    bool set = false;
};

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
        QTest::addColumn<bool>("info");    // that handler is an SA_SIGINFO one
        QTest::newRow("SIGTERM ignored") << int(SIGTERM) << true << false;
        QTest::newRow("SIGHUP ignored (nohup)") << int(SIGHUP) << true << false;
        QTest::newRow("SIGTERM handled by another") << int(SIGTERM) << false << false;
        QTest::newRow("SIGHUP handled by another") << int(SIGHUP) << false << false;
        QTest::newRow("SIGTERM handled by another, with SA_SIGINFO") << int(SIGTERM) << false << true;
        QTest::newRow("SIGHUP handled by another, with SA_SIGINFO") << int(SIGHUP) << false << true;
    }

    // It is neither taken nor heard, and stays ignored or theirs, also after it goes; the
    // other signal is taken as usual.
    void aSignalNotAtItsDefaultIsLeftAsItWas() {
        QFETCH(int, signal);
        QFETCH(bool, ignored);
        QFETCH(bool, info);
        const int other = signal == SIGTERM ? SIGHUP : SIGTERM;
        void (*before)(int) = ignored ? SIG_IGN : theirHandler;
        if (info) setInfo(signal, theirInfoHandler);
        else setPlain(signal, before);
        const auto asItWas = [&] { return info ? handledBy(signal, theirInfoHandler) : handledBy(signal, before); };
        {
            EndSignals endSignals;
            QCOMPARE(endSignals.taken(), QList<int>{other});
            QVERIFY(asItWas());
            QObject context;
            endSignals.listen(&context, record());
            raise(signal);
            QCOMPARE(int(g_theirs), ignored ? 0 : 1);
            // The other one, raised after it, is heard first of all: it came alone.
            raise(other);
            QTRY_VERIFY(!m_heard.isEmpty());
            QCOMPARE(m_heard, QList<int>{other});
        }
        QVERIFY(asItWas());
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

    void eachRequestSaysWhoSentItAndWhatItPassesOn_data() {
        QTest::addColumn<QString>("how"); // raise, kill (by another process), sigqueue (by another
                                          // process), sigqueue to itself, timer (of its own)
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("value");    // sigqueue's or the timer's
        QTest::addColumn<int>("passedOn"); // as the request says it
        QTest::newRow("raised") << "raise" << int(SIGTERM) << 0 << 0;
        QTest::newRow("sent with kill by another process") << "kill" << int(SIGHUP) << 0 << 0;
        QTest::newRow("queued by another process, passing on SIGINT")
            << "sigqueue" << int(SIGTERM) << int(SIGINT) << int(SIGINT);
        QTest::newRow("queued by another process, passing on SIGQUIT")
            << "sigqueue" << int(SIGTERM) << int(SIGQUIT) << int(SIGQUIT);
        QTest::newRow("SIGHUP queued by another process, passing on SIGHUP")
            << "sigqueue" << int(SIGHUP) << int(SIGHUP) << int(SIGHUP);
        QTest::newRow("queued to itself, passing on SIGTERM")
            << "sigqueue to itself" << int(SIGTERM) << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("queued with the last signal's number")
            << "sigqueue" << int(SIGTERM) << int(NSIG - 1) << int(NSIG - 1);
        QTest::newRow("queued with 0: no signal") << "sigqueue" << int(SIGTERM) << 0 << 0;
        QTest::newRow("queued with NSIG: no signal") << "sigqueue" << int(SIGTERM) << int(NSIG) << 0;
        QTest::newRow("queued with -1: no signal") << "sigqueue" << int(SIGTERM) << -1 << 0;
        QTest::newRow("queued with 1000: no signal") << "sigqueue" << int(SIGHUP) << 1000 << 0;
        QTest::newRow("a timer's, its value SIGINT: not queued by a process")
            << "timer" << int(SIGTERM) << int(SIGINT) << 0;
    }

    // The request says the signal, the process that sent it (0 for a timer's, which no
    // process sent) and, only for one queued with sigqueue whose value is a signal's
    // number, that number as the signal it passes on.
    void eachRequestSaysWhoSentItAndWhatItPassesOn() {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(int, value);
        QFETCH(int, passedOn);
        EndSignals endSignals;
        QObject context;
        QList<EndRequest> requests;
        endSignals.listen(&context, [&requests](const EndRequest &request) { requests << request; });
        pid_t sender = getpid();
        std::unique_ptr<OneShotTimer> timer;
        if (how == QLatin1String("raise")) {
            QCOMPARE(raise(signal), 0);
        } else if (how == QLatin1String("kill") || how == QLatin1String("sigqueue")) {
            sender = sendFromAnotherProcess(signal, how == QLatin1String("sigqueue"), value);
            QVERIFY(sender > 0);
            QVERIFY(sender != getpid());
        } else if (how == QLatin1String("sigqueue to itself")) {
            sigval payload{};
            payload.sival_int = value;
            QCOMPARE(sigqueue(getpid(), signal, payload), 0);
        } else {
            timer = std::make_unique<OneShotTimer>(signal, value);
            QVERIFY(timer->set);
            sender = 0;
        }
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 60000);
        QCOMPARE(requests.first().signal, signal);
        QCOMPARE(requests.first().sender, sender);
        QCOMPARE(requests.first().passedOn, passedOn);
    }

    // With the pipe full (nothing read it while more signals came than it holds), a
    // request is dropped whole: those heard are each whole, as sent and in order, and
    // the rest is not heard at all.
    void aFullPipeDropsWholeRequests() {
        EndSignals endSignals;
        constexpr int kRaised = 8000; // more than a pipe's 64 KiB hold
        const auto signalAt = [](int i) { return i % 2 ? SIGHUP : SIGTERM; };
        for (int i = 0; i < kRaised; ++i) raise(signalAt(i));
        QObject context;
        QList<EndRequest> requests;
        endSignals.listen(&context, [&requests](const EndRequest &request) { requests << request; });
        // All that the pipe held is read at one turn of the loop.
        QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty(), 60000);
        QVERIFY2(requests.size() < kRaised, "the pipe held them all: nothing was dropped");
        for (int i = 0; i < requests.size(); ++i) {
            const EndRequest &request = requests.at(i);
            QVERIFY2(request.signal == signalAt(i) && request.sender == getpid() && request.passedOn == 0,
                     qPrintable(QStringLiteral("request %1 of %2: %3 from %4, passing on %5")
                                    .arg(i)
                                    .arg(requests.size())
                                    .arg(request.signal)
                                    .arg(request.sender)
                                    .arg(request.passedOn)));
        }
        // Once read, the pipe takes the next one again.
        const qsizetype heard = requests.size();
        raise(SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), heard + 1, 60000);
        QCOMPARE(requests.last().signal, int(SIGHUP));
    }

    void aHandlerIsTakenOnlyAtItsDefault_data() {
        QTest::addColumn<bool>("info");      // the handler taken is an SA_SIGINFO one
        QTest::addColumn<QString>("before"); // what handles SIGTERM before
        QTest::addColumn<bool>("taken");
        for (const bool info : {false, true}) {
            const char *kind = info ? "an SA_SIGINFO handler" : "a plain handler";
            QTest::addRow("%s, at the default", kind) << info << "default" << true;
            QTest::addRow("%s, ignored", kind) << info << "ignored" << false;
            QTest::addRow("%s, another's plain handler", kind) << info << "plain" << false;
            QTest::addRow("%s, another's SA_SIGINFO handler", kind) << info << "info" << false;
        }
    }

    // A handler of either kind (the picture folder's plain one, the end signals'
    // SA_SIGINFO one) is installed only where the signal is at its default, with
    // SA_RESTART; one ignored or handled by another, with either kind, stays as it was.
    void aHandlerIsTakenOnlyAtItsDefault() {
        QFETCH(bool, info);
        QFETCH(QString, before);
        QFETCH(bool, taken);
        if (before == QLatin1String("ignored")) setPlain(SIGTERM, SIG_IGN);
        else if (before == QLatin1String("plain")) setPlain(SIGTERM, theirHandler);
        else if (before == QLatin1String("info")) setInfo(SIGTERM, theirInfoHandler);
        const struct sigaction was = actionOf(SIGTERM);
        const bool took = info ? platform::takeSignalAtDefault(SIGTERM, ourInfoHandler)
                               : platform::takeSignalAtDefault(SIGTERM, ourHandler);
        QCOMPARE(took, taken);
        if (taken) {
            QVERIFY(info ? handledBy(SIGTERM, ourInfoHandler) : handledBy(SIGTERM, ourHandler));
            QVERIFY(actionOf(SIGTERM).sa_flags & SA_RESTART);
        } else {
            QCOMPARE(actionOf(SIGTERM).sa_flags, was.sa_flags);
            QVERIFY(actionOf(SIGTERM).sa_handler == was.sa_handler);
        }
    }

    void aHandlerIsGivenBackOnlyWhileItsStillOurs_data() {
        QTest::addColumn<bool>("info");   // ours is an SA_SIGINFO handler
        QTest::addColumn<QString>("now"); // what handles SIGTERM when it is given back
        QTest::addColumn<bool>("released");
        for (const bool info : {false, true}) {
            const char *kind = info ? "an SA_SIGINFO handler" : "a plain handler";
            QTest::addRow("%s, still ours", kind) << info << "ours" << true;
            QTest::addRow("%s, the other kind at its address", kind) << info << "other kind" << false;
            QTest::addRow("%s, another's since", kind) << info << "another's" << false;
        }
    }

    // Giving a handler back sets the disposition only while that handler, as the kind it
    // was installed as, still handles the signal: the other kind of handler at the same
    // address is not it.
    void aHandlerIsGivenBackOnlyWhileItsStillOurs() {
        QFETCH(bool, info);
        QFETCH(QString, now);
        QFETCH(bool, released);
        if (now == QLatin1String("ours"))
            QVERIFY(info ? platform::takeSignalAtDefault(SIGTERM, ourInfoHandler)
                         : platform::takeSignalAtDefault(SIGTERM, ourHandler));
        else if (now == QLatin1String("other kind") && info) setPlain(SIGTERM, asPlainHandler(ourInfoHandler));
        else if (now == QLatin1String("other kind")) setInfo(SIGTERM, asInfoHandler(ourHandler));
        else if (info) setInfo(SIGTERM, theirInfoHandler);
        else setPlain(SIGTERM, theirHandler);
        const struct sigaction was = actionOf(SIGTERM);
        if (info) platform::releaseSignal(SIGTERM, ourInfoHandler, SIG_IGN);
        else platform::releaseSignal(SIGTERM, ourHandler, SIG_IGN);
        if (released) {
            QVERIFY(handledBy(SIGTERM, SIG_IGN));
        } else {
            QCOMPARE(actionOf(SIGTERM).sa_flags, was.sa_flags);
            QVERIFY(actionOf(SIGTERM).sa_handler == was.sa_handler);
        }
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
