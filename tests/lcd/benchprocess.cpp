/*
 * Builds the lcdbench command line, runs it and turns the files it leaves into values a test can
 * compare. The order is constructor, start(), finish(), then the getters: output and errors are
 * filled by finish(), while snapshot() and record() read their files anew at each call.
 */
#include "benchprocess.h"

#include "targetprogram.h"

#include <QFile>

BenchProcess::BenchProcess(
    const QString &program, const QStringList &benchOptions, const QStringList &programArguments)
{
    // What stands before the "--" is for lcdbench, what follows is the program and its arguments.
    // An emulator command of several words travels as one argument, joined by spaces.
    arguments << QStringLiteral("--record") << filePath(QStringLiteral("record"))
              << QStringLiteral("--snapshot") << filePath(QStringLiteral("snapshot"))
              << QStringLiteral("--i2c-library")
              << TargetProgram::library(
                     QStringLiteral("bench/i2c"), QStringLiteral("libbench-i2c.so"));
    const QStringList emulator = TargetProgram::emulator();
    if (!emulator.isEmpty())
        arguments << QStringLiteral("--emulator") << emulator.join(QLatin1Char(' '));
    arguments << benchOptions << QStringLiteral("--");
    arguments << (program.contains(QLatin1Char('/')) ? program : TargetProgram::path(program));
    arguments << programArguments;
}

QString BenchProcess::lcdbench()
{
    return QStringLiteral(LCDBENCH_PROGRAM);
}

void BenchProcess::start()
{
    process.start(lcdbench(), arguments);
}

// False means a timeout or a crash. The output is collected in both cases, after a kill too, so a
// failing test can still print it.
bool BenchProcess::finish(int milliseconds)
{
    const bool finished = process.waitForFinished(milliseconds);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    output += process.readAllStandardOutput();
    errors += process.readAllStandardError();
    return finished && process.exitStatus() == QProcess::NormalExit;
}

QString BenchProcess::snapshot() const
{
    QFile file(directory.filePath(QStringLiteral("snapshot")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QVector<BenchProcess::Event> BenchProcess::record() const
{
    QVector<Event> events;
    QFile file(directory.filePath(QStringLiteral("record")));
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // A line is time, channel and payload: in "1500 i2c.1.3e ok 80 28" the spaces at 4 and 13 give
    // 1500, "i2c.1.3e" and "ok 80 28". Without a second space the payload is empty.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        const int first = text.indexOf(QLatin1Char(' '));
        const int second = text.indexOf(QLatin1Char(' '), first + 1);
        events.append({ text.left(first).toULongLong(),
            text.mid(first + 1, second < 0 ? -1 : second - first - 1),
            second < 0 ? QString() : text.mid(second + 1) });
    }
    return events;
}

QStringList BenchProcess::transactions() const
{
    QStringList texts;
    for (const Event &event : record()) {
        if (!event.channel.startsWith(QLatin1String("i2c.1.")))
            continue;
        // The result keeps its case and the bytes go to lower case with their leading space, so
        // "ok 80 28" on i2c.1.3e becomes "3e ok 80 28" and a bare "ENXIO" on i2c.1.30 becomes "30
        // ENXIO".
        const int space = event.payload.indexOf(QLatin1Char(' '));
        const QString result = space < 0 ? event.payload : event.payload.left(space);
        const QString bytes = space < 0 ? QString() : event.payload.mid(space).toLower();
        texts << event.channel.mid(6) + QLatin1Char(' ') + result + bytes;
    }
    return texts;
}
