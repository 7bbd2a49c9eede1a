#ifndef FAKETREE_H
#define FAKETREE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A system's files in a folder of the test's, for the doctor's --root: files,
// links, and the stand-ins that the doctor takes for device nodes there
// (systemview.h).
class FakeTree {
public:
    FakeTree();

    bool isValid() const { return folder.isValid(); }
    QString root() const { return folder.path(); }

    void write(const QString &path, const QByteArray &contents);
    void append(const QString &path, const QByteArray &contents);
    void link(const QString &path, const QString &target);
    void remove(const QString &path); // a file, a link or a whole folder
    // A character device node: numbers, permission bits, owner and group.
    void device(const QString &path, unsigned major, unsigned minor, unsigned mode, unsigned owner,
        unsigned group);
    // A tty of /sys/class/tty with its numbers and, when `device` is not
    // empty, the device behind it.
    void tty(const QString &name, const QString &numbers, const QString &device);
    // A process of /proc with its command and arguments, and the socket
    // inode it holds on descriptor 3 when `socket` is not empty.
    void process(unsigned pid, const QString &command, const QStringList &arguments,
        const QString &socket = {});

private:
    QTemporaryDir folder;
};

#endif // FAKETREE_H
