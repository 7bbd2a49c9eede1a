/*
 * Checks a path by opening it as the later use would and closing it at once, without reading or
 * writing data. `error` is set only on failure.
 */
#include "optionfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OptionFile {

namespace {

    // The error number comes in as an argument, taken right after open(), before other calls can
    // change errno. Returning false lets callers fail in one statement.
    bool fail(
        const QString &option, const QString &path, const QString &what, int number, QString *error)
    {
        *error = QStringLiteral("%1 %2: cannot %3: %4")
                     .arg(option, path, what, QString::fromLocal8Bit(std::strerror(number)));
        return false;
    }

} // namespace

bool writable(const QString &option, const QString &path, const QString &what, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    // Must be asked before open(), which creates a missing file; afterwards a new file could not
    // be told from an old one.
    const bool existed = ::stat(name.constData(), &before) == 0;
    // Without O_TRUNC: what is there stays until the run writes it. Without
    // blocking, should the path be a pipe with no reader.
    const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (file < 0)
        return fail(option, path, what, errno, error);
    ::close(file);
    if (!existed)
        ::unlink(name.constData());
    return true;
}

bool readable(const QString &option, const QString &path, const QString &what, QString *error)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return fail(option, path, what, errno, error);
    ::close(file);
    return true;
}

} // namespace OptionFile
