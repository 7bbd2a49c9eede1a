#include "boundedwait.h"
#include "programprocess.h"
#include "targetprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

// The window programs started offscreen, as the service and a user without a
// desktop session start them: nothing is printed on a normal start, and a
// warning about something that is really wrong still reaches standard error.
class tst_quietstart : public QObject {
    Q_OBJECT

private slots:
    void nothingPrinted_data();
    void nothingPrinted();
    void otherWarningsComeThrough_data() { nothingPrinted_data(); }
    void otherWarningsComeThrough();
};

void tst_quietstart::nothingPrinted_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("ebauche") << "ebauche";
    QTest::newRow("salutfen") << "salutfen";
    QTest::newRow("parloir") << "parloir";
}

void tst_quietstart::nothingPrinted()
{
    QFETCH(QString, program);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const passwd *account = getpwuid(geteuid());
    QVERIFY(account);
    // Where Qt and the program put the runtime folder when none is given.
    const QString runtimeFolder
        = temporary.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(account->pw_name));

    std::unique_ptr<QProcess> process = ProgramProcess::start(TargetProgram::command(program),
        { QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("XDG_RUNTIME_DIR"),
            QStringLiteral("TMPDIR=") + temporary.path() },
        QProcess::SeparateChannels);
    QVERIFY2(process->waitForStarted(10000), qPrintable(process->errorString()));

    // The folder is the program's first step; the window is shown within the
    // margin after it.
    WAIT_VERIFY(QFileInfo(runtimeFolder).isDir(), 10000);
    QTest::qWait(1500);
    QCOMPARE(process->state(), QProcess::Running);
    QCOMPARE(QFileInfo(runtimeFolder).permissions() & 0x7777,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    process->terminate();
    QVERIFY(process->waitForFinished(5000));
    QCOMPARE(process->readAllStandardError(), QByteArray());
    QCOMPARE(process->readAllStandardOutput(), QByteArray());
}

// A runtime folder that is a plain file: Qt warns about it at start, and that
// warning is not the one notice the start-up filter drops. Its wording changes
// between Qt releases; each names the path on a line of its own.
void tst_quietstart::otherWarningsComeThrough()
{
    QFETCH(QString, program);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString notAFolder = temporary.filePath(QStringLiteral("runtime"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    std::unique_ptr<QProcess> process = ProgramProcess::start(TargetProgram::command(program),
        { QStringLiteral("env"), QStringLiteral("XDG_RUNTIME_DIR=") + notAFolder },
        QProcess::SeparateChannels);
    QVERIFY2(process->waitForStarted(10000), qPrintable(process->errorString()));

    const auto warned = [&](const QByteArray &errors) {
        for (const QByteArray &line : errors.split('\n')) {
            if (line.startsWith("QStandardPaths: ") && line.contains(QFile::encodeName(notAFolder)))
                return true;
        }
        return false;
    };
    QByteArray errors;
    // Qt looks at the folder as the application starts, a fraction of a second
    // after the program's own start (seconds under an emulator); whether the
    // warning came or the program ended, the check below says.
    static_cast<void>(QTest::qWaitFor(
        [&]() {
            errors += process->readAllStandardError();
            return warned(errors) || process->state() == QProcess::NotRunning;
        },
        5000));
    ProgramProcess::stop(process);
    QVERIFY2(warned(errors),
        qPrintable(QStringLiteral("no warning about %1 on standard error; it got: \"%2\"")
                       .arg(notAFolder, QString::fromLocal8Bit(errors))));
}

QTEST_GUILESS_MAIN(tst_quietstart)
#include "tst_quietstart.moc"
