// awaitAll: every task awaited whatever fails, the values in order, the first failure
// in the order given counting (not the first in time). orNothing: a failure becomes
// nothing (and a log line), a value passes, a step that may give nothing stays flat.

#include "core/failures.h"
#include "core/tasks.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QString>
#include <QTest>

#include <chrono>
#include <optional>
#include <tuple>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// One request: answers `value` once `after` other requests have ended (so the order in
// which they end is the test's, whatever the machine's pace), or fails with `failure`
// then; counts itself as ended (so a test sees that nothing was left running).
struct Request {
    int after;
    std::optional<QString> failure;
    int value = 0;
};

QCoro::Task<int> answer(Request request, int *ended) {
    co_await QCoro::sleepFor(1ms); // never at once: every request is under way before the first ends
    while (*ended < request.after) co_await QCoro::sleepFor(1ms);
    ++*ended;
    if (request.failure) throw AppFailure(*request.failure);
    co_return request.value;
}

QCoro::Task<QString> text(QString value) {
    co_await QCoro::sleepFor(5ms);
    co_return value;
}

QCoro::Task<std::optional<QString>> maybe(std::optional<QString> value, bool fail) {
    co_await QCoro::sleepFor(5ms);
    if (fail) throw AppFailure(QStringLiteral("The picker is gone."));
    co_return value;
}

QString failureOf(QCoro::Task<std::tuple<int, int, int>> task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return failureText(std::current_exception());
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TasksTest : public QObject {
    Q_OBJECT

private slots:
    void awaitAllGivesTheValuesInOrder() {
        int ended = 0;
        QCoro::Task<int> slow = answer({1, std::nullopt, 1}, &ended);
        QCoro::Task<int> fast = answer({0, std::nullopt, 2}, &ended);
        QCoro::Task<QString> other = text(QStringLiteral("three"));
        const auto values = runTask(awaitAll(std::move(slow), std::move(fast), std::move(other)));
        QCOMPARE(std::get<0>(values), 1);
        QCOMPARE(std::get<1>(values), 2);
        QCOMPARE(std::get<2>(values), QStringLiteral("three"));
        QCOMPARE(ended, 2);
    }

    // Which failure counts, and that every request has ended when it is thrown.
    void awaitAllThrowsTheFirstFailureInOrder_data() {
        QTest::addColumn<bool>("firstFails");
        QTest::addColumn<bool>("secondFails");
        QTest::addColumn<bool>("thirdFails");
        QTest::addColumn<QString>("failure");
        QTest::newRow("none") << false << false << false << QString();
        QTest::newRow("the first, which ends last") << true << false << false << QStringLiteral("first");
        QTest::newRow("the last only") << false << false << true << QStringLiteral("third");
        QTest::newRow("the second and the third") << false << true << true << QStringLiteral("second");
        QTest::newRow("all") << true << true << true << QStringLiteral("first");
    }
    void awaitAllThrowsTheFirstFailureInOrder() {
        QFETCH(bool, firstFails);
        QFETCH(bool, secondFails);
        QFETCH(bool, thirdFails);
        QFETCH(QString, failure);
        int ended = 0;
        const auto fails = [](bool yes, const char *name) {
            return yes ? std::optional<QString>(QString::fromLatin1(name)) : std::nullopt;
        };
        // The first ends last: its failure still counts over the others'.
        QCoro::Task<int> first = answer({2, fails(firstFails, "first"), 1}, &ended);
        QCoro::Task<int> second = answer({0, fails(secondFails, "second"), 2}, &ended);
        QCoro::Task<int> third = answer({1, fails(thirdFails, "third"), 3}, &ended);
        QCOMPARE(failureOf(awaitAll(std::move(first), std::move(second), std::move(third))), failure);
        QCOMPARE(ended, 3); // nothing left running
    }

    void orNothingPassesAValueAndSwallowsAFailure() {
        int ended = 0;
        QCOMPARE(runTask(orNothing(answer({0, std::nullopt, 7}, &ended), "a count")), std::optional<int>(7));
        QTest::ignoreMessage(QtWarningMsg, "a count: The service is resting.");
        QCOMPARE(runTask(orNothing(answer({0, QStringLiteral("The service is resting."), 7}, &ended), "a count")),
                 std::optional<int>());
    }

    void orNothingOfAStepThatMayGiveNothingStaysFlat_data() {
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::newRow("a value") << std::optional<QString>(QStringLiteral("photo.jpg")) << false
                                 << std::optional<QString>(QStringLiteral("photo.jpg"));
        QTest::newRow("nothing picked") << std::optional<QString>() << false << std::optional<QString>();
        QTest::newRow("the picker failed")
            << std::optional<QString>(QStringLiteral("photo.jpg")) << true << std::optional<QString>();
    }
    void orNothingOfAStepThatMayGiveNothingStaysFlat() {
        QFETCH(std::optional<QString>, given);
        QFETCH(bool, fail);
        QFETCH(std::optional<QString>, result);
        if (fail) QTest::ignoreMessage(QtWarningMsg, "a pick: The picker is gone.");
        QCoro::Task<std::optional<QString>> picked = orNothing(maybe(given, fail), "a pick");
        QCOMPARE(runTask(std::move(picked)), result);
    }
};

QTEST_GUILESS_MAIN(TasksTest)
#include "tst_tasks.moc"
