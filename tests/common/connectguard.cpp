// Linked into every QtTest of the tree (atelier_add_qtest): fails the test in
// which Qt reports a signal connection it could not make. A connection made
// with SIGNAL() and SLOT() texts is only checked when it is made, and then Qt
// merely warns ("QObject::connect: No such slot ...") and goes on without it.
//
// The guard is a message handler, installed as the application object is
// built, that passes every message on to the handler it replaced. QtTest
// installs a handler of its own while the test functions run, and passes
// nothing on to the one before it: a handler installed once would hear none
// of the test functions' warnings. So the guard also stands in for
// qInstallMessageHandler in this process (QtTest calls it through the
// dynamic linker, which finds this definition first): whatever handler the
// process installs is chained behind the guard, which stays in front.

#include <QCoreApplication>
#include <QMessageLogContext>
#include <QString>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

using InstallFunction = QtMessageHandler (*)(QtMessageHandler);

// Qt's own qInstallMessageHandler, under its (Itanium C++ ABI) symbol name.
InstallFunction qtInstall()
{
    static const InstallFunction next = reinterpret_cast<InstallFunction>(::dlsym(
        RTLD_NEXT, "_Z22qInstallMessageHandlerPFv9QtMsgTypeRK18QMessageLogContextRK7QStringE"));
    return next;
}

bool guarding = false;
// Qt's handler as the guard found it, and the one the process asked for last.
QtMessageHandler original = nullptr;
QtMessageHandler chained = nullptr;

void failTest(const QString &message)
{
    const QByteArray text = "Qt could not make a connection: " + message.toUtf8();
    const QCoreApplication *application = QCoreApplication::instance();
    if (QTest::currentTestFunction() && application
        && QThread::currentThread() == application->thread()) {
        QTest::qFail(text.constData(), __FILE__, __LINE__);
        return;
    }
    // Outside a test function (the test object's constructor, for one)
    // there is no test to fail, and QtTest's results may only be touched
    // from the thread that runs the tests: the whole run ends here.
    std::fflush(stdout);
    std::fprintf(stderr, "FAIL!  : %s\n", text.constData());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void guard(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (chained)
        chained(type, context, message);
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QObject::connect:")))
        failTest(message);
}

void installGuard()
{
    const InstallFunction install = qtInstall();
    if (!install) {
        std::fprintf(stderr, "FAIL!  : the connection guard cannot find qInstallMessageHandler\n");
        std::_Exit(EXIT_FAILURE);
    }
    original = chained = install(guard);
    guarding = true;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installGuard)

QtMessageHandler qInstallMessageHandler(QtMessageHandler handler)
{
    if (!guarding)
        return qtInstall()(handler);
    const QtMessageHandler previous = chained;
    chained = handler ? handler : original;
    return previous;
}
