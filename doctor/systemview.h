#ifndef SYSTEMVIEW_H
#define SYSTEMVIEW_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

// Who runs the doctor: the user id and the groups as this login has them now
// (getgroups), which is what the kernel checks at open, whatever /etc/group
// says since.
struct Identity {
    uid_t uid = 0;
    std::vector<gid_t> groups;
    QString name;

    static Identity ofThisProcess();
    bool inGroup(gid_t group) const;
};

// A device node as stat sees it, the links to it followed.
struct Node {
    bool exists = false;
    bool device = false; // a character device
    QString name; // the last name on the way, after the links ("ttyAMA0")
    QString linkedFrom; // the first link's target when the path was a link, else empty
    unsigned major = 0;
    unsigned minor = 0;
    unsigned mode = 0; // permission bits
    uid_t owner = 0;
    gid_t group = 0;

    bool mayBeOpenedBy(const Identity &identity) const;
    QString numbers() const; // "4:64"
};

// The files of one system, read below a root folder ("/" for this machine; a
// test gives a tree of its own). Nothing here writes, and nothing opens a
// device: files are read, links read and nodes stat'ed.
//
// Below a root other than "/", a regular file may stand in for a device node,
// since a tree made without privileges cannot hold one. It holds one line,
// "MAJOR:MINOR MODE OWNER GROUP": the node's numbers, its permission bits in
// octal and the numeric ids of its owner and group.
class SystemView {
public:
    explicit SystemView(const QString &root);

    bool isHost() const { return hostRoot; }
    // The path of `absolute` below the root.
    QString path(const QString &absolute) const;
    bool exists(const QString &absolute) const; // a link counts, even a broken one
    bool isDirectory(const QString &absolute) const;
    // The file's bytes; empty when it cannot be read.
    QByteArray read(const QString &absolute) const;
    // The same as text, NUL bytes (device tree strings) and surrounding space removed.
    QString readText(const QString &absolute) const;
    // The target of a symbolic link, as written; empty when it is none.
    QString linkTarget(const QString &absolute) const;
    // The names in a folder, sorted, without "." and "..".
    QStringList entries(const QString &absolute) const;
    Node node(const QString &absolute) const;

    // /etc/group: the name of a group, and the users it lists.
    QString groupName(gid_t group) const;
    QStringList groupMembers(gid_t group) const;

private:
    QString rootFolder;
    bool hostRoot;
};

#endif // SYSTEMVIEW_H
