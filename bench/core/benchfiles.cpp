/*
 * Turns the folder of the running program into the paths of its helper and its preload library.
 * Both accessors read one layout, worked out on the first call and kept for the life of the
 * process, while layoutFor() computes afresh for the path it is given.
 */
#include "benchfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

BenchFiles::Layout BenchFiles::layoutFor(const QString &programFile)
{
    const QDir folder = QFileInfo(programFile).absoluteDir();
    Layout layout;
    const QString builtHelper = folder.absoluteFilePath(QStringLiteral(BENCH_BUILD_NSEXEC));
    // The helper alone decides for both files. The library is not looked for, so a tree with only
    // the helper built still counts.
    layout.buildTree = QFileInfo(builtHelper).isExecutable();
    if (layout.buildTree) {
        layout.nsexec = QDir::cleanPath(builtHelper);
        layout.i2cLibrary
            = QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(BENCH_BUILD_I2C_LIBRARY)));
    } else {
        const QDir installed(
            QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(BENCH_INSTALLED_FOLDER))));
        layout.nsexec = installed.absoluteFilePath(QStringLiteral("bench-nsexec"));
        layout.i2cLibrary = installed.absoluteFilePath(QStringLiteral("libbench-i2c.so"));
    }
    return layout;
}

const BenchFiles::Layout &BenchFiles::layout()
{
    // The program's own file, links resolved: a link to benchrun elsewhere
    // still finds the files beside the real one.
    static const Layout layout = layoutFor(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return layout;
}

QString BenchFiles::nsexec()
{
    return layout().nsexec;
}

QString BenchFiles::i2cLibrary()
{
    return layout().i2cLibrary;
}
