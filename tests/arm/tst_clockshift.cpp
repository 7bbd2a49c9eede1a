#include "programcommand.h"
#include "targetprogram.h"

#include <QDateTime>
#include <QProcess>
#include <QtTest>

// The clock-offset preload, loaded into a small program that prints what each
// clock call returns, on either target (under the emulator for the board).
class tst_clockshift : public QObject {
    Q_OBJECT

private slots:
    void movesEveryWallClock_data();
    void movesEveryWallClock();
    void rejectsAnOffsetThatIsNotANumber_data();
    void rejectsAnOffsetThatIsNotANumber();
};

namespace {

struct Run {
    int exitCode = -1;
    QList<QByteArray> lines;
    QByteArray errors;
};

Run runProbe(const QString &probe, const QStringList &programEnvironment)
{
    Run run;
    QStringList environment = programEnvironment;
    environment << QStringLiteral("LD_PRELOAD=")
            + TargetProgram::builtFile(
                QStringLiteral("bench/clockshift"), QStringLiteral("libbench-clock.so"));
    const TargetProgram::Command command
        = TargetProgram::commandIn(QStringLiteral("tests/arm"), probe, {}, environment);
    QProcess process;
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    ProgramCommand::addVariables(&processEnvironment, command.environment);
    process.setProcessEnvironment(processEnvironment);
    process.start(command.program, command.arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.lines = process.readAllStandardOutput().split('\n');
    run.lines.removeAll(QByteArray());
    run.errors = process.readAllStandardError();
    return run;
}

QDateTime utc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::UTC);
}

} // namespace

void tst_clockshift::movesEveryWallClock_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QDateTime>("target"); // null: no offset at all

    const QList<QPair<const char *, QDateTime>> moments = {
        { "no offset", QDateTime() },
        { "2037, before the 32-bit limit", utc(2037, 6, 15) },
        { "2040, past 19 January 2038", utc(2040, 6, 15) },
        { "2107, past the unsigned 32-bit limit", utc(2107, 6, 15) },
        { "1999, into the past", utc(1999, 6, 15) },
    };
    for (const char *probe : { "clockprobe", "clockprobe-legacy" }) {
        for (const auto &moment : moments)
            QTest::addRow("%s, %s", probe, moment.first)
                << QString::fromLatin1(probe) << moment.second;
    }
}

void tst_clockshift::movesEveryWallClock()
{
    QFETCH(QString, probe);
    QFETCH(QDateTime, target);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const qint64 offset = target.isNull() ? 0 : target.toSecsSinceEpoch() - before;
    QStringList environment;
    if (!target.isNull())
        environment << QStringLiteral("BENCH_CLOCK_OFFSET=%1").arg(offset);
    const Run run = runProbe(probe, environment);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QCOMPARE(run.lines.size(), 4);
    const QList<QByteArray> size = run.lines.at(0).split(' ');
    QCOMPARE(size.value(0), QByteArray("time_t"));
    const int timeBytes = size.value(1).toInt();
    if (probe == QLatin1String("clockprobe"))
        QCOMPARE(timeBytes, 8);

    const qint64 earliest = before + offset;
    const qint64 latest = after + offset;
    const bool fits = timeBytes == 8 || latest <= std::numeric_limits<qint32>::max();
    const int expectedYear = target.isNull()
        ? QDateTime::fromSecsSinceEpoch(before, Qt::UTC).date().year()
        : target.date().year();
    const char *calls[] = { "time", "clock_gettime", "gettimeofday" };
    for (int i = 0; i < 3; ++i) {
        const QByteArray &line = run.lines.at(i + 1);
        const QList<QByteArray> words = line.split(' ');
        QCOMPARE(words.value(0), QByteArray(calls[i]));
        if (!fits) {
            // A 32-bit time_t cannot hold the date: the call must fail, not wrap.
            QVERIFY2(words.value(1) == "failed", line.constData());
            continue;
        }
        const qint64 seconds = words.value(1).toLongLong();
        QVERIFY2(seconds >= earliest && seconds <= latest,
            qPrintable(QStringLiteral("%1 not within [%2, %3]")
                           .arg(QString::fromLatin1(line))
                           .arg(earliest)
                           .arg(latest)));
        const int year = words.value(2).toInt();
        if (target.isNull())
            QVERIFY2(year == expectedYear || year == expectedYear + 1, line.constData());
        else
            QCOMPARE(year, expectedYear);
    }
}

void tst_clockshift::rejectsAnOffsetThatIsNotANumber_data()
{
    QTest::addColumn<QString>("offset");
    QTest::newRow("a word") << QStringLiteral("soon");
    QTest::newRow("trailing text") << QStringLiteral("3600s");
    QTest::newRow("a fraction") << QStringLiteral("1.5");
    QTest::newRow("past 64 bits") << QStringLiteral("99999999999999999999");
    QTest::newRow("beyond the bound") << QStringLiteral("-1000000000001");
}

void tst_clockshift::rejectsAnOffsetThatIsNotANumber()
{
    QFETCH(QString, offset);
    const Run run = runProbe(
        QStringLiteral("clockprobe"), { QStringLiteral("BENCH_CLOCK_OFFSET=") + offset });
    QCOMPARE(run.exitCode, 125);
    QVERIFY(run.lines.isEmpty());
    QVERIFY2(run.errors.contains("BENCH_CLOCK_OFFSET") && run.errors.contains(offset.toLatin1()),
        run.errors.constData());
}

QTEST_GUILESS_MAIN(tst_clockshift)
#include "tst_clockshift.moc"
