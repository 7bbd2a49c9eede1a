#ifndef BOUNDEDWAIT_H
#define BOUNDEDWAIT_H

#include <QtTest>

// Waits of a test that end at their bound. QTRY_VERIFY, QTRY_COMPARE and
// their _WITH_TIMEOUT forms, when the condition still fails at their bound,
// wait twice as long again to say whether a longer bound would have done: a
// fault would cost three times the bound. These wait once, for at most
// `milliseconds`, and then check the condition as QVERIFY or QCOMPARE does.
// The condition is evaluated again for the check.

#define WAIT_VERIFY2(condition, message, milliseconds)                                             \
    do {                                                                                           \
        static_cast<void>(QTest::qWaitFor([&]() { return bool(condition); }, milliseconds));       \
        QVERIFY2(condition, message);                                                              \
    } while (false)

#define WAIT_VERIFY(condition, milliseconds)                                                       \
    do {                                                                                           \
        static_cast<void>(QTest::qWaitFor([&]() { return bool(condition); }, milliseconds));       \
        QVERIFY(condition);                                                                        \
    } while (false)

#define WAIT_COMPARE(actual, expected, milliseconds)                                               \
    do {                                                                                           \
        static_cast<void>(                                                                         \
            QTest::qWaitFor([&]() { return bool((actual) == (expected)); }, milliseconds));        \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#endif // BOUNDEDWAIT_H
