#include "benchsession.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

// Every program and tool answers --help with its usage and --version with the
// package's version, on standard output and with status 0, and does nothing
// else: no trace of a port opened, a device written or a window shown, and it
// ends at once. A program that ignored the option would start its work: the
// relay and the windows would not end, the serial and display programs (in
// the bench) would print their traces.
class tst_commandline : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void unknownOptionOfATool_data();
    void unknownOptionOfATool();
};

namespace {

enum class Way { Direct, SerialBench, DisplayBench, Tool };

struct Answer {
    int status = -1;
    QByteArray out;
    QByteArray err;
    bool ended = false;
};

// In the bench, which runs the target's program (under its emulator, if any)
// and stops one that went on with its work after 5 s.
Answer runInBench(Way way, const QString &name, const QStringList &arguments)
{
    BenchSession bench;
    const QStringList options { QStringLiteral("--run-for"), QStringLiteral("5") };
    Answer answer;
    // A display program gets the target's own I2C library (an armhf one under
    // the emulator), as the display tests give it.
    const bool started = way == Way::DisplayBench ? bench.startWithDisplay(name, options, arguments)
                                                  : bench.start(name, options, arguments);
    if (!started)
        return answer;
    answer.ended = bench.waitForFinished(10000);
    answer.status = answer.ended ? bench.exitCode() : -1;
    answer.out = bench.standardOutput();
    answer.err = bench.standardError();
    return answer;
}

Answer run(Way way, const QString &name, const QStringList &arguments)
{
    if (way == Way::SerialBench || way == Way::DisplayBench)
        return runInBench(way, name, arguments);
    QString program = name;
    QStringList all = arguments;
    QStringList environment;
    if (way == Way::Direct) {
        const TargetProgram::Command command = TargetProgram::command(name, arguments);
        program = command.program;
        all = command.arguments;
        environment = command.environment;
    }
    QProcess process;
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    processEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &variable : environment)
        processEnvironment.insert(
            variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(processEnvironment);
    process.start(program, all);
    Answer answer;
    if (!process.waitForStarted(5000))
        return answer;
    answer.ended = process.waitForFinished(10000);
    if (!answer.ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    answer.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = process.readAllStandardOutput();
    answer.err = process.readAllStandardError();
    return answer;
}

QString shown(const Answer &answer)
{
    return QStringLiteral("ended: %1, status %2\n--- standard output:\n%3\n--- standard error:\n%4")
        .arg(answer.ended ? QStringLiteral("yes") : QStringLiteral("no (killed after 10 s)"))
        .arg(answer.status)
        .arg(QString::fromUtf8(answer.out.left(2000)), QString::fromUtf8(answer.err.left(2000)));
}

struct Subject {
    Way way;
    const char *name; // a deliverable's name, or a tool's path
    const char *called; // the name it gives itself
};

const Subject subjects[] = {
    { Way::Direct, "parloir", "parloir" },
    { Way::Direct, "ebauche", "ebauche" },
    { Way::Direct, "salutfen", "salutfen" },
    { Way::SerialBench, "relevex", "relevex" },
    { Way::SerialBench, "sondeat", "sondeat" },
    { Way::SerialBench, "guetteur", "guetteur" },
    { Way::DisplayBench, "lcdshow", "lcdshow" },
    { Way::DisplayBench, "eclairage", "eclairage" },
    { Way::Tool, BENCHRUN, "benchrun" },
    { Way::Tool, TOOL_PARLOIR_CLIENT, "parloir-client" },
    { Way::Tool, TOOL_PARLOIR_LOAD, "parloir-load" },
    { Way::Tool, TOOL_PARLOIR_HOSTILE, "parloir-hostile" },
    { Way::Tool, TOOL_PARLOIR_CHURN, "parloir-churn" },
    { Way::Tool, TOOL_PARLOIR_CROWDS, "parloir-crowds" },
    { Way::Tool, TOOL_PARLOIR_REFERENCE, "parloir-reference" },
    { Way::Tool, TOOL_TEXTFIT, "textfit" },
};

} // namespace

void tst_commandline::answers_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("called");
    QTest::addColumn<QString>("option");
    for (const Subject &subject : subjects) {
        for (const char *option : { "--help", "--version" }) {
            QTest::addRow("%s %s", subject.called, option)
                << int(subject.way) << QString::fromUtf8(subject.name)
                << QString::fromUtf8(subject.called) << QString::fromUtf8(option);
        }
    }
}

void tst_commandline::answers()
{
    QFETCH(int, way);
    QFETCH(QString, name);
    QFETCH(QString, called);
    QFETCH(QString, option);
    const Answer answer = run(Way(way), name, { option });
    QVERIFY2(answer.ended && answer.status == 0, qPrintable(shown(answer)));
    QVERIFY2(answer.err.isEmpty(), qPrintable(shown(answer)));
    const QString out = QString::fromUtf8(answer.out);
    if (option == QLatin1String("--version")) {
        QCOMPARE(
            out, QStringLiteral("%1 (atelier) %2\n").arg(called, QStringLiteral(ATELIER_VERSION)));
    } else {
        // A usage that names the program, then says what it does.
        QVERIFY2(out.startsWith(QStringLiteral("Usage")) || out.startsWith(QStringLiteral("usage")),
            qPrintable(shown(answer)));
        QVERIFY2(out.contains(called), qPrintable(shown(answer)));
        QVERIFY2(out.count(QLatin1Char('\n')) >= 2, qPrintable(shown(answer)));
    }
}

void tst_commandline::unknownOptionOfATool_data()
{
    QTest::addColumn<QString>("tool");
    for (const Subject &subject : subjects) {
        if (subject.way == Way::Tool)
            QTest::newRow(subject.called) << QString::fromUtf8(subject.name);
    }
}

void tst_commandline::unknownOptionOfATool()
{
    QFETCH(QString, tool);
    const Answer answer = run(Way::Tool, tool, { QStringLiteral("--bogus") });
    QVERIFY2(answer.ended && answer.status == 2, qPrintable(shown(answer)));
    // Named as given, or as Qt's parser names it, without its dashes (benchrun).
    QVERIFY2(answer.err.contains("bogus"), qPrintable(shown(answer)));
}

QTEST_GUILESS_MAIN(tst_commandline)

#include "tst_commandline.moc"
