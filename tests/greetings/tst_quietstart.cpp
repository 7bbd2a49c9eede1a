#include "programprocess.h"
#include "targetprogram.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

// The window programs started offscreen, as the service and a user without a
// desktop session start them: nothing is printed on a normal start.
class tst_quietstart : public QObject {
    Q_OBJECT

private slots:
    void nothingPrinted_data();
    void nothingPrinted();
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
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(runtimeFolder).isDir(), 10000);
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

QTEST_GUILESS_MAIN(tst_quietstart)
#include "tst_quietstart.moc"
