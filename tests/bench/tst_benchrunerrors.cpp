#include "benchsession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

// benchrun's set-up failures: each names the option, the path and the reason,
// comes before the program would start, and ends benchrun with status 127, or
// 2 for a command line that does not parse.
class tst_BenchRunErrors : public QObject {
    Q_OBJECT

private slots:
    void setupFailure_data();
    void setupFailure();
    void helperCannotStart_data();
    void helperCannotStart();
};

void tst_BenchRunErrors::setupFailure_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("message"); // after "benchrun: ", a whole line
    QTest::addColumn<int>("status"); // 2 for a line that does not parse, else 127

    QTest::newRow("unknown option") << QStringList { "--no-such-option" }
                                    << QByteArray("Unknown option 'no-such-option'.") << 2;
    QTest::newRow("option with a wrong value")
        << QStringList { "--run-for", "soon" }
        << QByteArray("--run-for wants a positive number of seconds") << 127;
    QTest::newRow("picture in a missing folder")
        << QStringList { "--lcd-picture", "/nonexistent/folder/lcd.png" }
        << QByteArray("--lcd-picture /nonexistent/folder/lcd.png: cannot write the picture: "
                      "No such file or directory")
        << 127;
    QTest::newRow("picture on a folder") << QStringList { "--lcd-picture", "@" }
                                         << QByteArray("--lcd-picture @: cannot write the "
                                                       "picture: Is a directory")
                                         << 127;
    QTest::newRow("snapshot in a missing folder")
        << QStringList { "--lcd-snapshot", "/nonexistent/folder/snapshot" }
        << QByteArray("--lcd-snapshot /nonexistent/folder/snapshot: cannot write the snapshot: "
                      "No such file or directory")
        << 127;
    QTest::newRow("state in a missing folder")
        << QStringList { "--lcd-state", "/nonexistent/folder/state" }
        << QByteArray("--lcd-state /nonexistent/folder/state: cannot save the display module's "
                      "state: No such file or directory")
        << 127;
    QTest::newRow("record in a missing folder")
        << QStringList { "--record", "/nonexistent/folder/traffic" }
        << QByteArray("--record /nonexistent/folder/traffic: cannot write the record: "
                      "No such file or directory")
        << 127;
    QTest::newRow("missing byte script")
        << QStringList { "--serial-script", "/nonexistent/line.script" }
        << QByteArray("--serial-script /nonexistent/line.script: cannot read the script: "
                      "No such file or directory")
        << 127;
    QTest::newRow("missing list of consoles")
        << QStringList { "--fake-consoles", "/nonexistent/consoles" }
        << QByteArray("--fake-consoles /nonexistent/consoles: cannot read the list of consoles: "
                      "No such file or directory")
        << 127;
}

void tst_BenchRunErrors::setupFailure()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, message);
    QFETCH(int, status);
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
    QCOMPARE(bench.exitCode(), status);
    QCOMPARE(bench.readAllStandardOutput(), QByteArray());
    QVERIFY2(!QFile::exists(marker), "the program ran");
    // Nothing is left behind where a file could not be written.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_BenchRunErrors::helperCannotStart_data()
{
    QTest::addColumn<QString>("helper"); // under the test's folder; empty: the one found
    QTest::addColumn<int>("reason"); // errno of the failed start

    QTest::newRow("missing helper") << "missing/bench-nsexec" << ENOENT;
    QTest::newRow("helper without the right to run it") << "bench-nsexec" << EACCES;
    // benchrun installed without the package's helper (a broken install): it
    // looks in the multiarch libdir beside its bin/ folder.
    QTest::newRow("installed without its helper") << "" << ENOENT;
}

// The helper named (or found) is not there or cannot be run: benchrun says
// which and why, on one line, runs nothing and exits 127.
void tst_BenchRunErrors::helperCannotStart()
{
    QFETCH(QString, helper);
    QFETCH(int, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("ran"));

    QString benchrun = BenchSession::benchrun();
    QStringList options;
    QString expectedHelper;
    if (helper.isEmpty()) {
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("usr/bin"))));
        benchrun = folder.filePath(QStringLiteral("usr/bin/benchrun"));
        QVERIFY(QFile::copy(BenchSession::benchrun(), benchrun));
        expectedHelper
            = folder.filePath(QStringLiteral("usr/lib/" TRIPLET "/atelier/bench-nsexec"));
    } else {
        expectedHelper = folder.filePath(helper);
        if (!helper.contains(QStringLiteral("missing/"))) {
            QFile file(expectedHelper);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\ntouch \"$0.ran\"\n");
            file.close();
        }
        options << QStringLiteral("--nsexec") << expectedHelper;
    }

    QProcess bench;
    bench.start(
        benchrun, options + QStringList { "--", "/bin/sh", "-c", "touch \"$1\"", "sh", marker });
    // It fails before anything is started: as fast as a wrong option.
    QVERIFY2(bench.waitForFinished(10000), "benchrun did not end");
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromLocal8Bit(bench.readAllStandardError());
    const QString start = QStringLiteral("benchrun: cannot start ") + expectedHelper + ": ";
    const QString why = QString::fromLocal8Bit(std::strerror(reason)) + '\n';
    QVERIFY2(errors.startsWith(start) && errors.endsWith(why) && errors.count('\n') == 1,
        qPrintable(
            QStringLiteral("standard error: \"%1\", wanted \"%2...%3\"").arg(errors, start, why)));
    QCOMPARE(bench.exitCode(), 127);
    QCOMPARE(bench.readAllStandardOutput(), QByteArray());
    QVERIFY2(!QFile::exists(marker), "the program ran");
    QVERIFY2(!QFile::exists(expectedHelper + ".ran"), "the helper ran");
}

QTEST_GUILESS_MAIN(tst_BenchRunErrors)
#include "tst_benchrunerrors.moc"
