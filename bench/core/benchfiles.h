#ifndef BENCH_BENCHFILES_H
#define BENCH_BENCHFILES_H

#include <QString>

// Where the bench's own files are: the namespace helper, and the preload
// libraries it loads into programs. They are found from the program that asks
// (/proc/self/exe), with nothing to set: in the build tree when that program
// sits in the build tree's layout (bench/benchrun/ beside bench/nsexec/...),
// otherwise where the install puts them, the multiarch libdir's atelier/
// folder, found from the install's bin/ folder (the same relative path for
// /usr and for /usr/local).
class BenchFiles {
public:
    static QString nsexec();
    static QString i2cLibrary();

    // Where the files are for a program at programFile; exposed for tests.
    struct Layout {
        bool buildTree = false;
        QString nsexec;
        QString i2cLibrary;
    };
    static Layout layoutFor(const QString &programFile);

private:
    static const Layout &layout();
};

#endif // BENCH_BENCHFILES_H
