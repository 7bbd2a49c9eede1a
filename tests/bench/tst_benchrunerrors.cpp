#include "benchsession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// benchrun's set-up failures: each names the option, the path and the reason,
// comes before the program would start, and ends benchrun with status 127.
class tst_BenchRunErrors : public QObject {
    Q_OBJECT

private slots:
    void setupFailure_data();
    void setupFailure();
};

void tst_BenchRunErrors::setupFailure_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("message"); // after "benchrun: ", a whole line

    QTest::newRow("unknown option")
        << QStringList { "--no-such-option" } << QByteArray("Unknown option 'no-such-option'.");
    QTest::newRow("option with a wrong value") << QStringList { "--run-for",
        "soon" } << QByteArray("--run-for wants a positive number of seconds");
    QTest::newRow("picture in a missing folder")
        << QStringList { "--lcd-picture", "/nonexistent/folder/lcd.png" }
        << QByteArray("--lcd-picture /nonexistent/folder/lcd.png: cannot write the picture: "
                      "No such file or directory");
    QTest::newRow("picture on a folder") << QStringList { "--lcd-picture", "@" }
                                         << QByteArray("--lcd-picture @: cannot write the "
                                                       "picture: Is a directory");
    QTest::newRow("snapshot in a missing folder")
        << QStringList { "--lcd-snapshot", "/nonexistent/folder/snapshot" }
        << QByteArray("--lcd-snapshot /nonexistent/folder/snapshot: cannot write the snapshot: "
                      "No such file or directory");
    QTest::newRow("state in a missing folder")
        << QStringList { "--lcd-state", "/nonexistent/folder/state" }
        << QByteArray("--lcd-state /nonexistent/folder/state: cannot save the display module's "
                      "state: No such file or directory");
    QTest::newRow("record in a missing folder")
        << QStringList { "--record", "/nonexistent/folder/traffic" }
        << QByteArray("--record /nonexistent/folder/traffic: cannot write the record: "
                      "No such file or directory");
    QTest::newRow("missing byte script")
        << QStringList { "--serial-script", "/nonexistent/line.script" }
        << QByteArray("--serial-script /nonexistent/line.script: cannot read the script: "
                      "No such file or directory");
    QTest::newRow("missing list of consoles")
        << QStringList { "--fake-consoles", "/nonexistent/consoles" }
        << QByteArray("--fake-consoles /nonexistent/consoles: cannot read the list of consoles: "
                      "No such file or directory");
}

void tst_BenchRunErrors::setupFailure()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, message);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // "@" stands for a folder of the test's.
    options.replaceInStrings(QStringLiteral("@"), folder.path());
    message.replace('@', QFile::encodeName(folder.path()));
    const QString marker = folder.filePath(QStringLiteral("ran"));

    QProcess bench;
    bench.start(BenchSession::benchrun(),
        options + QStringList { "--", "/bin/sh", "-c", "touch \"$1\"", "sh", marker });
    QVERIFY(bench.waitForFinished(30000));
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(bench.readAllStandardError()),
        QString::fromUtf8("benchrun: " + message + '\n'));
    QCOMPARE(bench.exitCode(), 127);
    QCOMPARE(bench.readAllStandardOutput(), QByteArray());
    QVERIFY2(!QFile::exists(marker), "the program ran");
    // Nothing is left behind where a file could not be written.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(tst_BenchRunErrors)
#include "tst_benchrunerrors.moc"
