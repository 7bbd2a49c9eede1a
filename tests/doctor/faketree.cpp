/*
 * Builds the fake system on disk: paths are given as on a real system, starting with '/', and are
 * put behind the temporary folder's path. Missing parent folders are made on the way. device(),
 * tty() and process() are built on write() and link(), so a later call for the same path replaces
 * what an earlier one left.
 */
#include "faketree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FakeTree::FakeTree() = default;

void FakeTree::write(const QString &path, const QByteArray &contents)
{
    const QString full = root() + path;
    QDir().mkpath(QFileInfo(full).path());
    // Without this, writing to a path that is a link would go through it and change the file
    // behind it.
    QFile::remove(full);
    QFile file(full);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

void FakeTree::append(const QString &path, const QByteArray &contents)
{
    const QString full = root() + path;
    QDir().mkpath(QFileInfo(full).path());
    // Nothing is removed here: earlier lines stay, and a missing file is created.
    QFile file(full);
    if (file.open(QIODevice::Append))
        file.write(contents);
}

void FakeTree::link(const QString &path, const QString &target)
{
    const QString full = root() + path;
    QDir().mkpath(QFileInfo(full).path());
    // QFile::link() does not replace an existing file, and boards turn a node made earlier into a
    // link.
    QFile::remove(full);
    QFile::link(target, full);
}

void FakeTree::remove(const QString &path)
{
    const QString full = root() + path;
    // isDir() follows links, so a link to a folder is told apart first: only the link goes, not
    // the folder's contents.
    if (QFileInfo(full).isDir() && !QFileInfo(full).isSymLink())
        QDir(full).removeRecursively();
    else
        QFile::remove(full);
}

void FakeTree::device(const QString &path, unsigned major, unsigned minor, unsigned mode,
    unsigned owner, unsigned group)
{
    // The mode is written in octal: 4, 64, 0660, 0, 20 becomes "4:64 660 0 20".
    write(path,
        QStringLiteral("%1:%2 %3 %4 %5\n")
            .arg(major)
            .arg(minor)
            .arg(mode, 0, 8)
            .arg(owner)
            .arg(group)
            .toUtf8());
}

void FakeTree::tty(const QString &name, const QString &numbers, const QString &device)
{
    const QString folder = QStringLiteral("/sys/class/tty/") + name;
    write(folder + QStringLiteral("/dev"), numbers.toUtf8() + '\n');
    // Three steps up from /sys/class/tty/NAME is /sys. The device's own folder is not made, so the
    // link's text is all there is to read.
    if (!device.isEmpty())
        link(folder + QStringLiteral("/device"), QStringLiteral("../../../") + device);
}

void FakeTree::process(
    unsigned pid, const QString &command, const QStringList &arguments, const QString &socket)
{
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    write(folder + QStringLiteral("/comm"), command.toUtf8() + '\n');
    QByteArray line;
    // Each argument ends with a NUL, as in the kernel's file, so an argument may hold spaces.
    for (const QString &argument : arguments)
        line += argument.toUtf8() + '\0';
    write(folder + QStringLiteral("/cmdline"), line);
    if (!socket.isEmpty())
        link(folder + QStringLiteral("/fd/3"), QStringLiteral("socket:[%1]").arg(socket));
}
