#include "benchfiles.h"

#include <QtTest>

// Where benchrun finds its helper and preload library: the build tree's files
// when it runs from the build tree, the installed ones once installed.
class tst_BenchFiles : public QObject {
    Q_OBJECT

private slots:
    void inTheBuildTree();
    void installed_data();
    void installed();
};

void tst_BenchFiles::inTheBuildTree()
{
    const BenchFiles::Layout layout = BenchFiles::layoutFor(QStringLiteral(BENCHRUN_PATH));
    QVERIFY(layout.buildTree);
    QCOMPARE(layout.nsexec, QStringLiteral(NSEXEC_PATH));
    QCOMPARE(layout.i2cLibrary, QStringLiteral(I2C_LIBRARY_PATH));
}

void tst_BenchFiles::installed_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("/usr") << QStringLiteral("usr");
    QTest::newRow("/usr/local") << QStringLiteral("usr/local");
}

// benchrun in PREFIX/bin of a scratch tree laid out as the package installs
// it, its files in PREFIX/lib/<triplet>/atelier; a build tree's benchrun
// copied there finds the installed files, not the build tree's.
void tst_BenchFiles::installed()
{
    QFETCH(QString, prefix);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QDir top(tree.path());
    const QString folder = top.filePath(prefix + QStringLiteral("/lib/" TRIPLET "/atelier"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(top.filePath(prefix + QStringLiteral("/bin"))));
    const QString benchrun = top.filePath(prefix + QStringLiteral("/bin/benchrun"));
    QVERIFY(QFile::copy(QStringLiteral(BENCHRUN_PATH), benchrun));
    QVERIFY(QFile::copy(QStringLiteral(NSEXEC_PATH), folder + QStringLiteral("/bench-nsexec")));

    const BenchFiles::Layout layout = BenchFiles::layoutFor(benchrun);
    QVERIFY(!layout.buildTree);
    QCOMPARE(layout.nsexec, folder + QStringLiteral("/bench-nsexec"));
    QCOMPARE(layout.i2cLibrary, folder + QStringLiteral("/libbench-i2c.so"));
}

QTEST_GUILESS_MAIN(tst_BenchFiles)
#include "tst_benchfiles.moc"
